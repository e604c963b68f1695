#pragma once

#include <QString>

#include <cstddef>

// Hints to the processor that memory is about to be used: loads of data that is cold when a
// machine's next line comes then overlap instead of waiting one after the other. Nothing
// changes; a wrong hint costs one wasted fetch.
namespace prefetch {

template <typename T>
void Object(const T& object) {
    const char* bytes = reinterpret_cast<const char*>(&object);
    for (std::size_t at = 0; at < sizeof(T); at += 64) __builtin_prefetch(bytes + at);
}

inline void Text(const QString& text) { __builtin_prefetch(text.constData()); }

inline void ForWriting(const void* address) { __builtin_prefetch(address, 1); }

}  // namespace prefetch
