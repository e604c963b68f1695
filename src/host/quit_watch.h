#pragma once

#include <QObject>

#include <atomic>

// Whether the application is ending: its event loop announced the quit, or the application
// object is going away. The log falls silent and walks over the machine table stop early then.
// Made on the main thread; quitting() may be asked from any thread.
class TQuitWatch : public QObject {
public:
    explicit TQuitWatch(QObject* parent = nullptr);

    bool quitting() const;

private:
    std::atomic<bool> FAboutToQuit{false};
};
