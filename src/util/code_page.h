#pragma once

#include <QByteArray>
#include <QString>

// Text as it crosses the disk and the machine link. Written text is UTF-8 without a
// byte-order mark; read text honours a byte-order mark, else is UTF-8, and falls back
// to Windows-1252 when the bytes are not valid UTF-8 (files from a Windows installation).
namespace code_page {

QString Decode(const QByteArray& bytes);
QByteArray Encode(const QString& text);

// Throws MeltrixError when the file cannot be read or written.
QString ReadTextFile(const QString& path);
// OwnerOnly: the file is readable by its owner alone (mode 0600), whatever the umask, from
// the first byte written; for files that hold secrets.
enum class TFileAccess { Default, OwnerOnly };
// Synced: on the disk before the call returns (what the file replaces stays until then).
// Unsynced: replaced as a whole as well, but left to the kernel's write-back; for files that
// are only a record, written by the thousand when the service stops.
enum class TDurability { Synced, Unsynced };
void WriteTextFile(const QString& path, const QString& text, TFileAccess access = TFileAccess::Default,
                   TDurability durability = TDurability::Synced);

}  // namespace code_page
