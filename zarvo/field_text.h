// A host record's fixed-width text field as a terminated copy: the host may
// fill the field to its last byte with no terminator, and reading it as a C
// string would run into the fields behind it.
#ifndef ZARVO_FIELD_TEXT_H
#define ZARVO_FIELD_TEXT_H

#include <cstddef>
#include <cstring>

namespace zarvo_text {

// The field's text, in full when it has no terminator of its own.
template <size_t N>
struct FieldText {
    explicit FieldText(const char (&field)[N]) { std::memcpy(text, field, strnlen(field, N)); }
    char text[N + 1] = {};
};

}  // namespace zarvo_text

#endif
