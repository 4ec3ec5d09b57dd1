// The kinds of stream the merge is built for, listed once. The library forms its inputs and
// outputs from a few final classes; code that makes several small calls on a stream for every
// field is built for each of them, whose calls are then direct, and once for the general kind,
// through which any other stream is reached by its table of functions.
#ifndef QELSORBX_STREAMS_STREAMKINDS_H
#define QELSORBX_STREAMS_STREAMKINDS_H

#include <type_traits>

#include "streams/BufferedStream.h"
#include "streams/MemoryStream.h"
#include "streams/Stream.h"

// X(Kind, ...) for each kind of input, then of output, the general kind last; the arguments
// after X are handed on to it.
#define QX_EACH_INPUT_KIND(X, ...) \
  X(TMemoryStream, __VA_ARGS__) X(TBufferedReader, __VA_ARGS__) X(TInputStream, __VA_ARGS__)
#define QX_EACH_OUTPUT_KIND(X, ...) \
  X(TMemoryStream, __VA_ARGS__) X(TBufferedWriter, __VA_ARGS__) X(TOutputStream, __VA_ARGS__)

namespace qelsorbx {

#define QX_IS_KIND(Kind, T) std::is_same_v<T, Kind> ||
template <class T>
concept BuiltInput = QX_EACH_INPUT_KIND(QX_IS_KIND, T) false;
template <class T>
concept BuiltOutput = QX_EACH_OUTPUT_KIND(QX_IS_KIND, T) false;
#undef QX_IS_KIND

// The kind a stream of class T is merged as: its own if the merge is built for it, else the
// general kind.
template <class T>
using TInputKind = std::conditional_t<BuiltInput<T>, T, TInputStream>;
template <class T>
using TOutputKind = std::conditional_t<BuiltOutput<T>, T, TOutputStream>;

}  // namespace qelsorbx

#endif
