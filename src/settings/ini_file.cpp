/*
 * Reads and writes INI settings through a Document that loads the whole file on every call; each
 * write or deletion saves the whole file back at once. Text crosses the ini library as UTF-16
 * while the file is handled as UTF-8. A missing file reads as empty, so every read gives its
 * default and the first write creates the file.
 */
#include "settings/ini_file.h"

#include "settings/simple_ini.h"
#include "util/code_page.h"
#include "util/error.h"

#include <QFileInfo>

#include <optional>
#include <string>

namespace {

using Ini = CSimpleIniW;  // UTF-16 names and values, case-insensitive like Windows profiles

// Both sides are 16-bit code units, so the text is passed without conversion.
const UChar* Chars(const QString& text) { return reinterpret_cast<const UChar*>(text.utf16()); }

// Opened fresh for every call, as the profile functions do.
class Document {
public:
    // true puts the library in UTF-8 mode, which is why the file's text is converted to UTF-8
    // before loading.
    explicit Document(const QString& fileName) : FFileName(fileName), FIni(true) {
        // Writes "key=value" with no spaces around the equals sign.
        FIni.SetSpaces(false);
        if (!QFileInfo::exists(fileName)) return;
        const QByteArray data = code_page::ReadTextFile(fileName).toUtf8();
        if (FIni.LoadData(data.constData(), static_cast<size_t>(data.size())) < 0)
            throw MeltrixError(QStringLiteral("Cannot read \"%1\": out of memory").arg(fileName));
    }

    std::optional<QString> value(const QString& section, const QString& key) const {
        const UChar* found = FIni.GetValue(Chars(section), Chars(key), nullptr);
        // A null result means the key is absent, which keeps it apart from a key whose value is
        // empty.
        if (found == nullptr) return std::nullopt;
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(found));
    }

    void setValue(const QString& section, const QString& key, const QString& value) {
        if (FIni.SetValue(Chars(section), Chars(key), Chars(value)) < 0)
            throw MeltrixError(QStringLiteral("Cannot write \"%1\": out of memory").arg(FFileName));
        save();
    }

    void deleteKey(const QString& section, const QString& key) {
        // An emptied section is kept, and the file is written only when a key was removed.
        if (FIni.Delete(Chars(section), Chars(key), false)) save();
    }

private:
    void save() const {
        std::string data;
        // No byte-order mark is written.
        if (FIni.Save(data, false) < 0)
            throw MeltrixError(QStringLiteral("Cannot write \"%1\": out of memory").arg(FFileName));
        // The settings hold the broker's password: owner-only, as every other secret.
        code_page::WriteTextFile(FFileName, QString::fromStdString(data), code_page::TFileAccess::OwnerOnly);
    }

    QString FFileName;
    Ini FIni;
};

void RefuseLineBreaks(const QString& key, const QString& value) {
    // A line break would end the value's line in the file, and the rest would be read back as
    // another entry.
    if (value.contains(u'\r') || value.contains(u'\n') || value.contains(QChar(0)))
        throw MeltrixError(QStringLiteral("The value of \"%1\" cannot hold a line break").arg(key));
}

}  // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
    return Document(FFileName).value(section, key).value_or(defaultValue);
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    bool isNumber = false;
    const int value = ReadString(section, key, QString()).toInt(&isNumber, 10);
    // Only base 10 is read: a missing key, or text such as "12abc", gives the default.
    return isNumber ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    // Any nonzero integer reads as true; text that is not an integer gives the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    RefuseLineBreaks(key, value);
    Document(FFileName).setValue(section, key, value);
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteInteger(section, key, value ? 1 : 0);
}

void TIniFile::DeleteKey(const QString& section, const QString& key) { Document(FFileName).deleteKey(section, key); }
