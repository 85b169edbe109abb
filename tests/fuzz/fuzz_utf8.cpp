// The strict UTF-8 check against Qt's own decoder, which counts every ill-formed sequence in
// invalidChars and a sequence cut off at the end in remainingChars. Qt lets more through as a
// cut-off sequence (an overlong or surrogate start whose rest has not come) than the tool does,
// so only what the tool takes for one is compared.
#include <QByteArray>
#include <QTextCodec>

#include <cstdint>
#include <cstdlib>

#include "link/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    const bool reference = state.invalidChars == 0 && state.remainingChars == 0;
    if (isWellFormedUtf8(bytes) != reference)
        std::abort();
    const int tail = incompleteUtf8Tail(bytes);
    if (tail < -1 || tail > 3 || (tail == 0) != reference)
        std::abort();
    if (tail > 0 && (state.invalidChars != 0 || state.remainingChars != tail ||
                     !isWellFormedUtf8(bytes.left(bytes.size() - tail))))
        std::abort();
    return 0;
}
