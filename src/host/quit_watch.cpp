/*
 * An atomic flag set on aboutToQuit, or closingDown(), answers quitting(); made with no
 * application, only closingDown() counts.
 */
#include "host/quit_watch.h"

#include <QCoreApplication>

TQuitWatch::TQuitWatch(QObject* parent) : QObject(parent) {
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { FAboutToQuit = true; });
}

bool TQuitWatch::quitting() const { return FAboutToQuit || QCoreApplication::closingDown(); }
