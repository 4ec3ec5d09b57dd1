// C-style escapes in delimiters and quoted values, so that control bytes can be typed.
#ifndef QELSORBX_TOOLS_ESCAPES_H
#define QELSORBX_TOOLS_ESCAPES_H

#include <string>
#include <string_view>

namespace qxtool {

// Decodes \\ \' \" \? \a \b \e \f \n \r \t \v, \x with one or two hex digits and \ with one to
// three octal digits (\0 is the zero byte). Any other byte stands for itself. Throws
// std::invalid_argument naming the first escape it cannot decode.
std::string DecodeEscapes(std::string_view Text);

// Text without the UTF-8 byte order mark that some editors put first in a file, which would
// otherwise stick to the first name in it.
std::string_view WithoutByteOrderMark(std::string_view Text);

}  // namespace qxtool

#endif
