#pragma once

#include "util/app_paths.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

// A private base folder for targets that read files of the installation.
class FuzzHome {
public:
    FuzzHome() {
        qputenv("MELTRIX_HOME", FFolder.path().toUtf8());
        app_paths::OverrideTitle(QStringLiteral("meltrix"));
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
    }

private:
    QTemporaryDir FFolder;
};
