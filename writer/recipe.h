// The recipe format of `ich6 make` and of test fixtures: one directive per
// line, documented in docs/recipe-format.md.
#ifndef ICH6_WRITER_RECIPE_H
#define ICH6_WRITER_RECIPE_H

#include <stdexcept>
#include <string>
#include <string_view>

#include "writer/document.h"
#include "writer/writer_error.h"

namespace ich6::writer {

// A recipe line that cannot be understood; what() reads "line N: message".
class RecipeError : public WriterError {
public:
    RecipeError(int line, const std::string& message);
    int line() const { return line_; }

private:
    int line_;
};

Document ParseRecipe(std::string_view recipe);

}  // namespace ich6::writer

#endif  // ICH6_WRITER_RECIPE_H
