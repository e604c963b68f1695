#pragma once

#include "util/log_types.h"

#include <QString>

#include <exception>
#include <type_traits>
#include <utility>

// The one place where failures stop. Every entry point that the event loop, a timer or a
// thread calls (timer callbacks, queued calls, signal handlers, thread entries) runs its work
// through AtBoundary: whatever the work raises is logged as "<origin> <message>" with the
// error flag and goes no further, because an exception that leaves the event loop ends the
// process and every machine of the installation with it.
namespace boundary {

// Hands the line to the log, or to the standard error stream when there is no log or the
// log itself fails.
void Report(const QString& origin, const QString& message, const TProcRegLog3& log) noexcept;

// The text of what was caught; "unknown error" for anything that is not a std::exception.
QString CurrentErrorMessage() noexcept;

template <typename Step>
void AtBoundary(const QString& origin, const TProcRegLog3& log, Step&& step) noexcept {
    try {
        std::forward<Step>(step)();
    } catch (...) {
        Report(origin, CurrentErrorMessage(), log);
    }
}

// Calls the handler with the arguments it takes: all of them, or none (a signal's extra
// arguments, such as QTimer's private tag, are dropped).
template <typename Handler, typename... Arguments>
void InvokeWithArgumentsTaken(const Handler& handler, Arguments&&... arguments) {
    if constexpr (std::is_invocable_v<const Handler&, Arguments...>)
        handler(std::forward<Arguments>(arguments)...);
    else
        handler();
}

// The handler as a callable for a signal connection or a queued call: each call runs
// through AtBoundary. Constrained, so that Qt's count of the arguments a handler takes sees
// the truth.
template <typename Handler>
auto Guarded(QString origin, TProcRegLog3 log, Handler handler) {
    return [ origin = std::move(origin), log = std::move(log), handler = std::move(handler) ](
               auto&&... arguments) -> void requires(std::is_invocable_v<const Handler&, decltype(arguments)...> ||
                                                     std::is_invocable_v<const Handler&>) {
        AtBoundary(origin, log,
                   [&] { InvokeWithArgumentsTaken(handler, std::forward<decltype(arguments)>(arguments)...); });
    };
}

}  // namespace boundary
