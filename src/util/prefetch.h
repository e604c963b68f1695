#pragma once

#include <cstdint>

// Hints to the processor that memory is about to be used: loads of data that is cold when a
// machine's next line comes then overlap instead of waiting one after the other. Nothing
// changes; a wrong hint costs one wasted fetch.
namespace prefetch {

constexpr std::uintptr_t CacheLine = 64;

// Every cache line the object touches, also the last when it does not start on a line.
template <typename T>
void Object(const T& object) {
    const auto begin = reinterpret_cast<std::uintptr_t>(&object);
    for (std::uintptr_t line = begin & ~(CacheLine - 1); line < begin + sizeof(T); line += CacheLine)
        __builtin_prefetch(reinterpret_cast<const void*>(line));
}

inline void ForWriting(const void* address) { __builtin_prefetch(address, 1); }

}  // namespace prefetch
