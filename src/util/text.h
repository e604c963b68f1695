#pragma once

#include <QString>
#include <QStringView>

#include <string>

namespace text {

// Removes leading and trailing characters whose code is 32 or below.
QString Trim(const QString& value);

// The same, as a view into value: for hot paths that build their own text from the result.
QStringView Trim(QStringView value);

// Appends the value's UTF-8 to out. Topics and values are nearly always ASCII, which is
// copied as it is without an intermediate byte array: hot paths keep out for reuse.
void AppendUtf8(QStringView value, std::string& out);

// The text in single quotes, inner single quotes doubled.
QString Quoted(const QString& value);

}  // namespace text
