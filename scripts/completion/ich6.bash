# bash completion for ich6: the commands, then each command's options, then
# files (folders for -o when converting several documents).
_ich6() {
    local cur prev cmd
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "text html info trace make --help --version" -- "$cur"))
        return
    fi
    cmd=${COMP_WORDS[1]}
    case $prev in
        -o|--output|--filter) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -j|--jobs|--timeout) return ;;
    esac
    local opts
    case $cmd in
        text) opts="--body-only -o --output -j --jobs --timeout --no-check --filter --help" ;;
        html) opts="-o --output -j --jobs --timeout --no-check --filter --help" ;;
        info) opts="--json --timeout --no-check --filter --help" ;;
        trace) opts="--filter --stop-at-breaks --roundtrip --no-check --help" ;;
        make) opts="-o --output --random --size --version --block-size --plain --help" ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _ich6 ich6
