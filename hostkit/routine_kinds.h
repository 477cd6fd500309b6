// The host kit's side of the routine list (filter/host/routine_list.h):
// what each kind of argument is to a Sink, and the macros that make one
// declaration, call or statement per routine and per argument. The Sink,
// the routine thunks and the trace formatter are written with them, so a
// routine added to the list reaches all three.
//
//   #define ICH6_ROUTINE(id, Name, result, n, ...) ...  // one routine, n arguments
//   ICH6_EACH_ROUTINE
//   #undef ICH6_ROUTINE
//
// Inside, with the n arguments as ...:
//   ICH6_SINK_PARAMS(n, ...)  "T1 a1, T2 a2": the Sink's argument types, named a1..an
//   ICH6_ABI_PARAMS(n, ...)   "C1 a1, C2 a2, ": the C types, each followed by a comma
//   ICH6_SINK_ARGS(n, ...)    the C arguments a1..an as the Sink takes them
//   ICH6_ARG_NAMES(n, ...)    "a1, a2"
//   ICH6_EACH_ARG(M, n, ...)  M(arg, a1) M(arg, a2): arg is (KIND, name)
#ifndef ICH6_HOST_ROUTINE_KINDS_H
#define ICH6_HOST_ROUTINE_KINDS_H

#include <cstdint>

#include "host/host_abi.h"

namespace ich6::host::routine_kind {

// A 32-bit value (DEC, HEX and CODE differ only in the trace).
struct Dec {
    using Sink = uint32_t;
    static Sink From(uint32_t v) noexcept { return v; }
    static bool IsNull(uint32_t) noexcept { return false; }
};
struct Hex : Dec {};
struct Code : Dec {};

// Codes whose number is argument N.
template <int N>
struct Codes {
    using Sink = const uint16_t*;
    static Sink From(const uint16_t* p) noexcept { return p; }
    static bool IsNull(const uint16_t*) noexcept { return false; }
};

// A pointer the Sink receives as it is (null included).
template <typename T>
struct Pointer {
    using Sink = const T*;
    static Sink From(const void* p) noexcept { return static_cast<const T*>(p); }
    static bool IsNull(const void*) noexcept { return false; }
};
using Tail = Pointer<uint32_t>;
using StyleBlock = Pointer<void>;

// A block the routine always expects: a null one goes to Sink::NullBlock
// instead of the routine's own method.
template <typename Block>
struct Required {
    using Sink = const Block&;
    static Sink From(const void* p) noexcept { return *static_cast<const Block*>(p); }
    static bool IsNull(const void* p) noexcept { return p == nullptr; }
};
using TabStop = Required<Ich6TabStop>;
using ObjectDescription = Required<Ich6ObjectDescription>;
using HeaderFooterInfo = Required<Ich6HeaderFooterInfo>;
using PageRecord = Required<Ich6PageRecord>;
using DivisionSpec = Required<Ich6DivisionSpec>;
using DivisionEntry = Required<Ich6DivisionEntry>;

}  // namespace ich6::host::routine_kind

// The kind type of a list's KIND.
#define ICH6_KIND_DEC ::ich6::host::routine_kind::Dec
#define ICH6_KIND_HEX ::ich6::host::routine_kind::Hex
#define ICH6_KIND_CODE ::ich6::host::routine_kind::Code
#define ICH6_KIND_CODES(n) ::ich6::host::routine_kind::Codes<n>
#define ICH6_KIND_TAIL ::ich6::host::routine_kind::Tail
#define ICH6_KIND_STYLE_BLOCK ::ich6::host::routine_kind::StyleBlock
#define ICH6_KIND_TAB_STOP ::ich6::host::routine_kind::TabStop
#define ICH6_KIND_OBJECT_DESCRIPTION ::ich6::host::routine_kind::ObjectDescription
#define ICH6_KIND_HEADER_FOOTER_INFO ::ich6::host::routine_kind::HeaderFooterInfo
#define ICH6_KIND_PAGE_RECORD ::ich6::host::routine_kind::PageRecord
#define ICH6_KIND_DIVISION_SPEC ::ich6::host::routine_kind::DivisionSpec
#define ICH6_KIND_DIVISION_ENTRY ::ich6::host::routine_kind::DivisionEntry
#define ICH6_SINK_RESULT_VOID void
#define ICH6_SINK_RESULT_ANSWER uint32_t

// (KIND, name) -> the kind type; -> "name".
#define ICH6_KIND(arg) ICH6_KIND_OF_ arg
#define ICH6_KIND_OF_(kind, name) ICH6_KIND_##kind
#define ICH6_LABEL(arg) ICH6_LABEL_OF_ arg
#define ICH6_LABEL_OF_(kind, name) #name

#define ICH6_SINK_PARAM_(arg, a) typename ICH6_KIND(arg)::Sink a
#define ICH6_ABI_PARAM_(arg, a) ICH6_C_TYPE(arg) a,

#define ICH6_SINK_PARAMS(n, ...) ICH6_SINK_PARAMS_##n(__VA_ARGS__)
#define ICH6_SINK_PARAMS_0()
#define ICH6_SINK_PARAMS_1(p) ICH6_SINK_PARAM_(p, a1)
#define ICH6_SINK_PARAMS_2(p, q) ICH6_SINK_PARAMS_1(p), ICH6_SINK_PARAM_(q, a2)
#define ICH6_SINK_PARAMS_3(p, q, r) ICH6_SINK_PARAMS_2(p, q), ICH6_SINK_PARAM_(r, a3)
#define ICH6_SINK_PARAMS_4(p, q, r, s) ICH6_SINK_PARAMS_3(p, q, r), ICH6_SINK_PARAM_(s, a4)
#define ICH6_SINK_PARAMS_5(p, q, r, s, t) ICH6_SINK_PARAMS_4(p, q, r, s), ICH6_SINK_PARAM_(t, a5)

#define ICH6_ABI_PARAMS(n, ...) ICH6_ABI_PARAMS_##n(__VA_ARGS__)
#define ICH6_ABI_PARAMS_0()
#define ICH6_ABI_PARAMS_1(p) ICH6_ABI_PARAM_(p, a1)
#define ICH6_ABI_PARAMS_2(p, q) ICH6_ABI_PARAMS_1(p) ICH6_ABI_PARAM_(q, a2)
#define ICH6_ABI_PARAMS_3(p, q, r) ICH6_ABI_PARAMS_2(p, q) ICH6_ABI_PARAM_(r, a3)
#define ICH6_ABI_PARAMS_4(p, q, r, s) ICH6_ABI_PARAMS_3(p, q, r) ICH6_ABI_PARAM_(s, a4)
#define ICH6_ABI_PARAMS_5(p, q, r, s, t) ICH6_ABI_PARAMS_4(p, q, r, s) ICH6_ABI_PARAM_(t, a5)

#define ICH6_SINK_ARG_(arg, a) ICH6_KIND(arg)::From(a)
#define ICH6_SINK_ARGS(n, ...) ICH6_SINK_ARGS_##n(__VA_ARGS__)
#define ICH6_SINK_ARGS_0()
#define ICH6_SINK_ARGS_1(p) ICH6_SINK_ARG_(p, a1)
#define ICH6_SINK_ARGS_2(p, q) ICH6_SINK_ARGS_1(p), ICH6_SINK_ARG_(q, a2)
#define ICH6_SINK_ARGS_3(p, q, r) ICH6_SINK_ARGS_2(p, q), ICH6_SINK_ARG_(r, a3)
#define ICH6_SINK_ARGS_4(p, q, r, s) ICH6_SINK_ARGS_3(p, q, r), ICH6_SINK_ARG_(s, a4)
#define ICH6_SINK_ARGS_5(p, q, r, s, t) ICH6_SINK_ARGS_4(p, q, r, s), ICH6_SINK_ARG_(t, a5)

#define ICH6_ARG_NAMES(n, ...) ICH6_ARG_NAMES_##n
#define ICH6_ARG_NAMES_0
#define ICH6_ARG_NAMES_1 a1
#define ICH6_ARG_NAMES_2 a1, a2
#define ICH6_ARG_NAMES_3 a1, a2, a3
#define ICH6_ARG_NAMES_4 a1, a2, a3, a4
#define ICH6_ARG_NAMES_5 a1, a2, a3, a4, a5

#define ICH6_EACH_ARG(M, n, ...) ICH6_EACH_ARG_##n(M, __VA_ARGS__)
#define ICH6_EACH_ARG_0(M, ...)
#define ICH6_EACH_ARG_1(M, p) M(p, a1)
#define ICH6_EACH_ARG_2(M, p, q) ICH6_EACH_ARG_1(M, p) M(q, a2)
#define ICH6_EACH_ARG_3(M, p, q, r) ICH6_EACH_ARG_2(M, p, q) M(r, a3)
#define ICH6_EACH_ARG_4(M, p, q, r, s) ICH6_EACH_ARG_3(M, p, q, r) M(s, a4)
#define ICH6_EACH_ARG_5(M, p, q, r, s, t) ICH6_EACH_ARG_4(M, p, q, r, s) M(t, a5)

// ICH6_ROUTINE(id, Name, result, n, args...) once per routine of the list.
#define ICH6_ROUTINE_0_(id, Name, r) ICH6_ROUTINE(id, Name, r, 0)
#define ICH6_ROUTINE_1_(id, Name, r, ...) ICH6_ROUTINE(id, Name, r, 1, __VA_ARGS__)
#define ICH6_ROUTINE_2_(id, Name, r, ...) ICH6_ROUTINE(id, Name, r, 2, __VA_ARGS__)
#define ICH6_ROUTINE_3_(id, Name, r, ...) ICH6_ROUTINE(id, Name, r, 3, __VA_ARGS__)
#define ICH6_ROUTINE_4_(id, Name, r, ...) ICH6_ROUTINE(id, Name, r, 4, __VA_ARGS__)
#define ICH6_ROUTINE_5_(id, Name, r, ...) ICH6_ROUTINE(id, Name, r, 5, __VA_ARGS__)
#define ICH6_EACH_ROUTINE                                                                                  \
    ICH6_ROUTINE_LIST(ICH6_ROUTINE_0_, ICH6_ROUTINE_1_, ICH6_ROUTINE_2_, ICH6_ROUTINE_3_, ICH6_ROUTINE_4_, \
                      ICH6_ROUTINE_5_)

#endif  // ICH6_HOST_ROUTINE_KINDS_H
