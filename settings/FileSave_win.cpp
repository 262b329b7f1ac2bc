#include "FileSave.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

namespace {

QString qtPath(const std::filesystem::path &path)
{
    return QString::fromStdWString(path.native());
}

} // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path &path)
{
    // Only a regular file is read: a directory or a device in the file's place gives nothing
    // instead of an error or a read that never ends.
    if (!QFileInfo(qtPath(path)).isFile()) {
        return std::nullopt;
    }
    QFile file(qtPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes.toStdString();
}

bool saveFile(const std::filesystem::path &path, const FileEdit &edit)
{
    const QFileInfo info(qtPath(path));
    std::string oldBytes;
    if (info.exists()) {
        // A read-only file stays as it is, whoever saves.
        if (!info.isFile() || !info.isWritable() ||
            !info.permissions().testFlag(QFileDevice::WriteOwner)) {
            return false;
        }
        // The rest of the file is kept, so it must be read in full before anything is written.
        std::optional<std::string> bytes = readWholeFile(path);
        if (!bytes) {
            return false;
        }
        oldBytes = std::move(*bytes);
    }
    const std::string text = edit(oldBytes);

    // One write of the whole file into a temporary beside it, renamed over the old one.
    // Unbuffered, because Qt 6.4's QSaveFile loses an error of its final buffer flush: on a full
    // disk commit() reports success and renames an empty file over the old one. Written without
    // a buffer, the failing write() shows the error, and the size check makes sure before the
    // rename that every byte is in the temporary file.
    QSaveFile file(qtPath(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return false;
    }
    const auto size = static_cast<qint64>(text.size());
    if (file.write(text.data(), size) != size || !file.flush() ||
        file.error() != QFileDevice::NoError || file.size() != size) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
