#pragma once
// Errors of the firmware image formats. The message says what is wrong with
// the input and where, so a user can tell a damaged file from a wrong one.
#include <stdexcept>
#include <string>

namespace romlink::image {

using Bytes = std::string;

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace romlink::image
