// The recipe format of `ich6 make` and of test fixtures: one directive per
// line, documented in docs/recipe-format.md.
#ifndef ICH6_WRITER_RECIPE_H
#define ICH6_WRITER_RECIPE_H

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "writer/document.h"
#include "writer/writer_error.h"

namespace ich6::writer {

// A recipe with lines that cannot be understood. Every such line is one
// problem, in recipe order; what() reads "line N: message" for the first.
class RecipeError : public WriterError {
public:
    struct Problem {
        int line;
        std::string directive;  // the line as the recipe writes it, without its indentation
        std::string message;
    };
    RecipeError(int line, const std::string& message);
    explicit RecipeError(std::vector<Problem> problems);
    int line() const { return problems_.front().line; }
    const std::vector<Problem>& problems() const { return problems_; }

private:
    std::vector<Problem> problems_;
};

// Reads the whole recipe, going on past a bad line (a bad line that opens a
// '{' still pairs with its '}'), so that every bad line is reported at once.
Document ParseRecipe(std::string_view recipe);

}  // namespace ich6::writer

#endif  // ICH6_WRITER_RECIPE_H
