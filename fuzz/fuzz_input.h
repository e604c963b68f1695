#pragma once

#include "util/code_page.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// The bytes of one fuzz input as they would arrive from outside: raw, or decoded as the
// system decodes text from the disk and the machine link.
inline QByteArray FuzzBytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline QString FuzzText(const std::uint8_t* data, std::size_t size) { return code_page::Decode(FuzzBytes(data, size)); }
