/*
 * Builds the expected steps of a certificate run from small fixed pieces and reads pauses and sent
 * bytes back out of them. fullRun() joins the pieces in run order; schedule() and
 * deviceTranscript() put together such a list and hand it to pauses() or sent(), which pick steps
 * by their leading word. The step text is therefore a shared format: a prefix or escape changed in
 * a builder must change in those readers too.
 */
#include "run_script.h"

namespace run_script {

QString printable(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    // A CR LF pair becomes the four characters \r\n, which keeps the step on one line; sent()
    // turns them back into two bytes.
    return text.replace('\r', "\\r").replace('\n', "\\n");
}

QStringList opening()
{
    return {"start text Writing",
            "status style color:green",
            "status text Waiting system response",
            "pause 0.2",
            "progress value 0",
            "pause 0.2",
            "progress range 0..0",
            "pause 0.2"};
}

QStringList loginCheck(const QList<int>& results)
{
    QStringList steps{"discard input", "send root\\r",
                      QStringLiteral("wait root@ 2 -> %1").arg(results[0])};
    // results[1] is read only after a first 0: {1} is enough for one attempt, while {0, 1} and {0,
    // 0} need both entries.
    if (results[0] == 0)
        steps << "pause 2"
              << "send root\\r" << QStringLiteral("wait root@ 2 -> %1").arg(results[1]);
    return steps;
}

QStringList loginFailure()
{
    return {"status text System not ready! Please check and try again!",
            "status style color:red",
            "start text Start\\n Certificate",
            "pause 0.2",
            "progress range 0..1",
            "pause 0.2",
            "progress value 0",
            "pause 0.2"};
}

QStringList keyUpToCd()
{
    return {"status text Waiting Google certificate process complete", "pause 1",
            "send cd /home/root/\\r"};
}

QStringList keyWrite(const QByteArray& echoedKey)
{
    return {"send echo '" + printable(echoedKey) + "' > Device.key.encrypted\\r",
            "send stop\\r",
            "pause 0.1",
            "send teeStoreKey -g -e -f Device.key.encrypted\\r",
            "pause 2",
            "send rm -rf /factory/client.*\\r",
            "send rm -rf Device.key.encrypted\\r",
            "pause 0.1",
            "send restart\\r",
            "pause 15"};
}

QStringList keyCheck(const QList<int>& results)
{
    // The key counts only as an entry of the listing, not inside a path or a longer name.
    QStringList steps{"discard input", "send ls /factory\\r",
                      QStringLiteral("wait client.key.bin as entry 2 -> %1").arg(results[0])};
    // A second result is needed only after a first 0, as in loginCheck(), but here the retry
    // follows without a pause.
    if (results[0] == 0)
        steps << "send ls /factory\\r"
              << QStringLiteral("wait client.key.bin as entry 2 -> %1").arg(results[1]);
    return steps << "pause 0.2"
                 << "progress range 0..1"
                 << "pause 0.5"
                 << "start text Start\\n Certificate";
}

QStringList verdict(bool passed)
{
    if (passed)
        return {"status text Successful",
                "status style color:green",
                "pause 0.3",
                "progress value 1",
                "pause 0.3",
                "box PASS MB_OK guard 1"};
    return {"status text Fail!", "status style color:red",       "pause 0.3", "progress value 0",
            "pause 0.3",         "box FAIL MB_ICONERROR guard 1"};
}

QStringList refusal(const QString& status)
{
    // Unlike loginFailure(), this ending has no pauses and finishes with a box.
    return {"status text " + status,
            "status style color:red",
            "progress range 0..1",
            "progress value 0",
            "start text Start\\n Certificate",
            "box FAIL MB_ICONERROR guard 1"};
}

QStringList fullRun(const QList<int>& login, const QList<int>& key, const QByteArray& echoedKey)
{
    // One listing that shows the key is enough to pass: {1} and {0, 1} pass, {0, 0} fails.
    return opening() + loginCheck(login) + keyUpToCd() + keyWrite(echoedKey) + keyCheck(key) +
           verdict(key.contains(1));
}

QList<double> pauses(const QStringList& steps)
{
    QList<double> lengths;
    for (const QString& step : steps) {
        // The prefix is six characters long, so "pause 0.2" leaves "0.2".
        if (step.startsWith("pause "))
            lengths << step.mid(6).toDouble();
    }
    return lengths;
}

QByteArray sent(const QStringList& steps)
{
    QByteArray bytes;
    for (const QString& step : steps) {
        if (!step.startsWith("send "))
            continue;
        QString text = step.mid(5);
        // The eight-character mark belongs to the step, not to the bytes, so it goes before the
        // escapes are converted.
        if (text.endsWith(" (fails)"))
            text.chop(8);
        bytes += text.replace("\\r", "\r").replace("\\n", "\n").toUtf8();
    }
    return bytes;
}

QByteArray deviceTranscript(int logins, const QByteArray& echoedKey, int listings)
{
    // A count other than 1 means two attempts. The second login succeeds, while two listings both
    // miss the key.
    QList<int> login = logins == 1 ? QList<int>{1} : QList<int>{0, 1};
    QList<int> key = listings == 1 ? QList<int>{1} : QList<int>{0, 0};
    return sent(fullRun(login, key, echoedKey));
}

QList<double> schedule(bool secondLogin, Ending ending)
{
    const QList<int> login = secondLogin ? QList<int>{0, 1} : QList<int>{1};
    // Both logins fail here, so secondLogin has no effect.
    if (ending == Ending::LoginFailure)
        return pauses(opening() + loginCheck({0, 0}) + loginFailure());
    // The key can be empty because it changes only a send step, never a pause.
    return pauses(fullRun(login, ending == Ending::Pass ? QList<int>{1} : QList<int>{0, 0}, {}));
}

}  // namespace run_script
