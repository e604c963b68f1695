// The machine link's framing and the line preprocessor: the stream is cut into reads at
// places the input chooses; the framer must hand on exactly the bytes it got, in whole lines,
// and the preprocessor must take whatever the lines hold.
#include "agents/line_framer.h"
#include "fuzz_input.h"
#include "preprocess/pre_processor.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t step = 1 + data[0] % 64;  // the size of each read
    const QByteArray stream = FuzzBytes(data + 2, size - 2);
    TLineFramer framer(1 + data[1] * 64);
    QByteArray handedOn;
    static TPreProcessor preProcessor;
    preProcessor.clearTagEspecialList();
    preProcessor.AddTagEspecialList(QStringLiteral("MSG"));  // free text that may hold "|"
    for (qsizetype at = 0; at < stream.size(); at += static_cast<qsizetype>(step)) {
        QByteArray lines = framer.take(stream.mid(at, static_cast<qsizetype>(step)));
        if (framer.overflowed()) lines += framer.flush();
        if (!lines.isEmpty() && !lines.endsWith('\n') && !lines.endsWith('\r') && framer.holdsPartialLine())
            std::abort();  // a partial line was handed on while more was held
        preProcessor.Execute(code_page::Decode(lines));
        handedOn += lines;
    }
    handedOn += framer.flush();
    if (handedOn != stream) std::abort();
    return 0;
}
