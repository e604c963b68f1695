#pragma once

#include <QString>

#include <utility>

// A new widget with its object name: the name by which tests and style sheets find it.
template <typename Widget, typename... Arguments>
Widget* Named(const char* name, Arguments&&... arguments) {
    auto* widget = new Widget(std::forward<Arguments>(arguments)...);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
