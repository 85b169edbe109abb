#include "files.h"

#include <QDir>
#include <QFile>

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QString keyFilePath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("Tovaro_5816K.key.encrypted"));
}

bool layKey(const QString& folder, const QByteArray& key)
{
    return writeFile(keyFilePath(folder), key);
}
