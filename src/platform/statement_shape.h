#ifndef KOVA_PLATFORM_STATEMENT_SHAPE_H
#define KOVA_PLATFORM_STATEMENT_SHAPE_H

// A statement's text with every '...' literal replaced by "?", and the
// literals' values in order. The token store builds a few statements whose
// shape never changes and only their quoted values do; preparing each text
// afresh cost more than the lookup itself, so a connection keeps one
// prepared statement per shape and binds the values. Bound text is the same
// value as the literal (TEXT, no affinity), so rows and errors stay as they
// were.

#include <string>
#include <vector>

namespace kova {
namespace statement {

struct Shape {
    std::string text;
    std::vector<std::string> values;
};

// False when the text is not one the shape can stand for (a blob literal
// such as X'00', or quotes or a comment that never close): such a statement
// takes the plain road. SQLite has no tokenizer of its own to call.
bool shapeOf(const char* statement, Shape& shape);

} // namespace statement
} // namespace kova

#endif
