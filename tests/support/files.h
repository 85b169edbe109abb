#pragma once

#include <QByteArray>
#include <QString>

// Writes `bytes` to `path`, replacing what was there; whether all of them were written.
bool writeFile(const QString& path, const QByteArray& bytes);

// The key file as the tool looks for it in `folder`, beside its executable.
QString keyFilePath(const QString& folder);
// Lays a key file holding `key` into `folder`, where the window reads it.
bool layKey(const QString& folder, const QByteArray& key);
