#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The certificate run's script, written out once, step by step, as the device's maker fixed it,
// independently of the code under test. Each step is one line: "send root\r", "wait root@ 2 -> 1",
// "pause 0.2", "discard input", "key directory", "status text ...", "box PASS MB_OK guard 1"...
// Line ends inside sent bytes are written as \r and \n.
namespace run_script {

QString printable(const QByteArray& bytes);

QStringList opening();
// The results of the waits in order: a first 0 makes the second attempt.
QStringList loginCheck(const QList<int>& results);
QStringList loginFailure();
QStringList keyUpToCd();
QStringList keyWrite(const QByteArray& echoedKey);
QStringList keyCheck(const QList<int>& results);
QStringList verdict(bool passed);
// A run that ends before its checks are through: the key refused, or the connection lost.
QStringList refusal(const QString& status);
// From the press to the result box.
QStringList fullRun(const QList<int>& login, const QList<int>& key, const QByteArray& echoedKey);

// The lengths of the pauses among `steps`, in order.
QList<double> pauses(const QStringList& steps);
// The bytes that `steps` send, in order.
QByteArray sent(const QStringList& steps);

// The bytes a device receives for a whole run that gets that far: `logins` login commands, the
// key written, and `listings` listings.
QByteArray deviceTranscript(int logins, const QByteArray& echoedKey, int listings);
// The schedule's own pauses of a run as a device sees it, without the waits' 10 ms polls.
enum class Ending { Pass, Fail, LoginFailure };
QList<double> schedule(bool secondLogin, Ending ending);

}  // namespace run_script
