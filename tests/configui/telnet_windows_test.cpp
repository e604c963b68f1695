// The connection test and the telnet log viewer against real TCP servers on loopback.
#include "window_fixture.h"

#include "configui/connection_test.h"
#include "configui/log_view.h"
#include "configui/telnet_filter.h"
#include "configui/telnet_log_viewer.h"
#include "support/fake_machine.h"
#include "util/cipher.h"

#include <QAction>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <functional>

namespace {

const QByteArray IAC("\xff");

}  // namespace

// Each case feeds its reads in order to one fresh filter and joins the data and replies of every
// call, so a command cut across reads must still come out whole. DO is answered with WONT and WILL
// with DONT, while WONT, DONT, subnegotiations and an escaped 255 produce no reply.
TEST(TTelnetFilter, RefusesEveryOptionAndShowsOnlyTheData) {
    struct Case {
        const char* name;
        QList<QByteArray> reads;
        QByteArray data;
        QByteArray reply;
    };
    const Case cases[] = {
        {"plain", {"a|1\r\n"}, "a|1\r\n", ""},
        {"do and will", {"x\xff\xfd\x18y\xff\xfb\x01z"}, "xyz", "\xff\xfc\x18\xff\xfe\x01"},
        {"wont and dont need no answer", {"\xff\xfc\x01\xff\xfe\x03q"}, "q", ""},
        {"escaped 255",
         {"a\xff\xff"
          "b"},
         "a\xff"
         "b",
         ""},
        {"subnegotiation",
         {"a\xff\xfa\x18\x01\xff\xf0"
          "b"},
         "ab",
         ""},
        {"cut inside a command",
         {"a\xff", "\xfd",
          "\x1f"
          "b"},
         "ab",
         "\xff\xfc\x1f"},
    };
    // A new filter per case keeps a half-read command from one case out of the next.
    for (const Case& c : cases) {
        TTelnetFilter filter;
        QByteArray data;
        QByteArray reply;
        // In the "cut inside a command" case, the reply for DO appears only once the third read
        // brings its option byte.
        for (const QByteArray& read : c.reads) {
            const TTelnetFilter::TResult result = filter.filter(read);
            data += result.data;
            reply += result.reply;
        }
        EXPECT_EQ(data, c.data) << c.name;
        EXPECT_EQ(reply, c.reply) << c.name;
    }
}

// The same window is reused: a first attempt at a closed port, then a second against a live
// machine on a new port.
TEST(TFormTesteConexao, AClosedPortReportsAnErrorAtOnceAndLinesComeNewestFirst) {
    TFormTesteConexao test;
    test.setEndereco("127.0.0.1");
    test.setPorta(ClosedPort());
    test.show();
    auto* button = test.findChild<QPushButton*>("btnConectar");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Connect");
    QElapsedTimer elapsed;
    elapsed.start();
    button->click();
    ASSERT_TRUE(SpinUntil([&] { return !test.lines().filter("Erro: ").isEmpty(); }, 3'000));
    // The 1500 ms bound sits between the 500 ms time-out and the 3000 ms wait above, so a failure
    // that only shows up at the outer deadline is caught.
    EXPECT_LT(elapsed.elapsed(), 1'500);  // refused at once, or the 500 ms time-out

    FakeMachine machine;
    test.setPorta(machine.port());
    button->click();
    ASSERT_TRUE(SpinUntil([&] { return machine.connected(); }));
    machine.send("first");
    ASSERT_TRUE(SpinUntil([&] { return test.lines().contains("first"); }));
    machine.send("second");
    // Index 0 is the newest line, so the second send must push "first" down to index 1.
    ASSERT_TRUE(SpinUntil([&] { return test.lines().value(0) == "second"; }));
    EXPECT_EQ(test.lines().value(1), "first");
    // A block's own final line break adds no empty line.
    machine.send("third\r\n");
    ASSERT_TRUE(SpinUntil([&] { return test.lines().value(0) == "third"; }));
    EXPECT_EQ(test.lines().value(1), "second");
    // The window's own status entries share the list with the received lines.
    EXPECT_TRUE(test.lines().contains("Connected"));
    ASSERT_TRUE(SpinUntil([&] { return button->text() == "Desconectar"; }, 2'000));
    SaveScreenshot(test, "connection_test");
    button->click();
    ASSERT_TRUE(SpinUntil([&] { return button->text() == "Conectar"; }, 2'000));
}

TEST(TFormLogTelnet, IntroducesItselfWithTheTokenAndDeciphersOnlyForTheRightPassword) {
    FakeMachine machine;
    // The viewer is created with new and watched through a QPointer, because closing it deletes
    // it.
    QPointer<TFormLogTelnet> viewer = new TFormLogTelnet("127.0.0.1", machine.port());
    viewer->show();
    EXPECT_TRUE(viewer->acnStart->isEnabled());
    EXPECT_FALSE(viewer->acnStop->isEnabled());
    viewer->acnStart->trigger();
    // Waiting for the line break means the whole token line has arrived before the exact
    // comparison.
    ASSERT_TRUE(SpinUntil([&] { return machine.received().endsWith("\r\n"); }));
    EXPECT_EQ(machine.received(), (cipher::TokenDoDia() + "\r\n").toLatin1());  // the first bytes
    EXPECT_TRUE(viewer->acnStop->isEnabled());

    const QByteArray enciphered = (cipher::EncriptarLinha("S1|42") + "\r\n").toLatin1();
    machine.send(enciphered);
    // Until decryption is on, a received line is shown as it came, behind the "  >> " prefix.
    ASSERT_TRUE(SpinUntil([&] { return viewer->logText().contains("  >> Brelk"); }));

    // The token typed in lower case is refused.
    QString refusal;
    // The answer must be armed before the trigger, since the prompt runs its own event loop and
    // the trigger does not return until it closes.
    auto answered = AnswerNextModal([&](QWidget& modal) {
        auto& prompt = dynamic_cast<QInputDialog&>(modal);
        EXPECT_EQ(prompt.windowTitle(), "Decrypt");
        EXPECT_EQ(prompt.labelText(), "Password:");
        EXPECT_EQ(prompt.textEchoMode(), QLineEdit::Password);
        prompt.setTextValue(cipher::TokenDoDia().toLower());
        // The message-box answer is armed inside the prompt's answer, before accept, so it is
        // already polling when the refusal box opens.
        AnswerNextMessage(QMessageBox::Cancel, &refusal);
        prompt.accept();
    });
    viewer->acnDescriptografar->trigger();
    // The flag proves the prompt really opened and was answered, rather than the poll timing out.
    ASSERT_TRUE(*answered);
    EXPECT_EQ(refusal, "Invalid password!");
    EXPECT_FALSE(viewer->decrypting());

    answered = AnswerNextModal([](QWidget& modal) {
        auto& prompt = dynamic_cast<QInputDialog&>(modal);
        prompt.setTextValue(cipher::TokenDoDia());
        prompt.accept();
    });
    viewer->acnDescriptografar->trigger();
    ASSERT_TRUE(*answered);
    EXPECT_TRUE(viewer->decrypting());
    EXPECT_FALSE(viewer->acnDescriptografar->isEnabled());
    machine.send(enciphered);
    // The same enciphered line now shows deciphered.
    ASSERT_TRUE(SpinUntil([&] { return viewer->logText().contains("|S1|42"); }));
    machine.send("plain|1\r\n");
    // Plain lines still pass through unchanged while decryption is on.
    ASSERT_TRUE(SpinUntil([&] { return viewer->logText().contains("  >> plain|1"); }));
    SaveScreenshot(*viewer, "telnet_log_viewer");

    // The server drops the link: it is noticed, and "Parar" stays until pressed. The drop is
    // no failed connection attempt.
    machine.dropConnection();
    ASSERT_TRUE(
        SpinUntil([&] { return viewer->logText().contains("detectado uma desconexão abrupta do servidor!"); }, 3'000));
    EXPECT_TRUE(viewer->logText().contains("\nThe remote host closed the connection\n"))
        << viewer->logText().toStdString();
    // "Connect telnet: " marks a failed connection attempt, as the next test shows, so it must not
    // appear for a drop.
    EXPECT_FALSE(viewer->logText().contains("Connect telnet: ")) << viewer->logText().toStdString();
    EXPECT_TRUE(viewer->acnStop->isEnabled());
    viewer->acnStop->trigger();
    EXPECT_TRUE(viewer->acnStart->isEnabled());
    viewer->close();
    ASSERT_TRUE(SpinUntil([&] { return viewer.isNull(); }));  // it frees itself
}

TEST(TFormLogTelnet, AClosedPortIsReportedAndTheLogIsSavedAsLog) {
    QPointer<TFormLogTelnet> viewer = new TFormLogTelnet("127.0.0.1", ClosedPort());
    viewer->acnStart->trigger();
    // After the failed attempt, Start is enabled again so the user can retry.
    ASSERT_TRUE(SpinUntil([&] { return viewer->logText().contains("Connect telnet: "); }, 3'000));
    EXPECT_TRUE(viewer->acnStart->isEnabled());

    QTemporaryDir folder;
    // The returned path has its extension replaced by .log, and the .txt name is never created.
    const QString written = viewer->saveLogTo(folder.filePath("capture.txt"));
    EXPECT_EQ(written, folder.filePath("capture.log"));
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Connect telnet: "));
    EXPECT_FALSE(QFile::exists(folder.filePath("capture.txt")));
    viewer->close();
}

// A machine that floods either window: each keeps only its newest lines. The flood goes in
// blocks small enough to arrive whole, each shown before the next is sent.
TEST(TelnetWindows, KeepOnlyTheirNewestLinesUnderAFlood) {
    constexpr int Blocks = 30;
    constexpr int LinesPerBlock = 200;
    // 30 × 200 = 6000 lines, which must exceed MaxLines so that trimming is forced.
    static_assert(Blocks * LinesPerBlock > log_view::MaxLines);
    // The lambda sends block b as lines L(200b) to L(200b+199) and waits until the line
    // L(200b+199) is shown before sending the next block. It returns false as soon as one wait
    // times out.
    const auto flood = [](FakeMachine& machine, const std::function<bool(const QString&)>& shown) {
        for (int block = 0; block < Blocks; ++block) {
            QByteArray bytes;
            for (int line = 0; line < LinesPerBlock; ++line)
                bytes += "L" + QByteArray::number(block * LinesPerBlock + line) + "\r\n";
            machine.send(bytes);
            const QString last = "L" + QString::number((block + 1) * LinesPerBlock - 1);
            if (!SpinUntil([&] { return shown(last); })) return false;
        }
        return true;
    };

    FakeMachine machine;
    TFormTesteConexao test;
    test.setEndereco("127.0.0.1");
    test.setPorta(machine.port());
    test.findChild<QPushButton*>("btnConectar")->click();
    ASSERT_TRUE(SpinUntil([&] { return machine.connected(); }));
    ASSERT_TRUE(flood(machine, [&](const QString& last) { return test.lines().contains(last); }));
    const QStringList shown = test.lines();
    EXPECT_EQ(shown.size(), log_view::MaxLines);
    // Blocks are stacked newest first while each block keeps its own line order, so the top line
    // is the first of the last block: 29 × 200 gives "L5800".
    EXPECT_EQ(shown.first(), "L" + QString::number((Blocks - 1) * LinesPerBlock));  // newest block on top
    // "Connecting" was among the earliest status lines, so trimming from the bottom removes it.
    EXPECT_FALSE(shown.contains("Connecting"));  // the oldest entries went, from the bottom
    test.close();

    QPointer<TFormLogTelnet> viewer = new TFormLogTelnet("127.0.0.1", machine.port());
    viewer->show();
    viewer->acnStart->trigger();
    // Waiting for the token line keeps the start of the flood from arriving before the viewer has
    // introduced itself.
    ASSERT_TRUE(SpinUntil([&] { return machine.connected() && machine.received().endsWith("\r\n"); }));
    // The viewer appends at the end, so a block's last line ends the text.
    ASSERT_TRUE(flood(machine, [&](const QString& last) { return viewer->logText().endsWith(last); }));
    const QStringList logged = viewer->logText().split(u'\n');
    EXPECT_EQ(logged.size(), log_view::MaxLines);
    // Oldest first, the viewer keeps the last MaxLines of the 6000 lines, so with N = MaxLines the
    // first kept line is L(6000 − N).
    EXPECT_EQ(logged.first(), "  >> L" + QString::number(Blocks * LinesPerBlock - log_view::MaxLines));
    viewer->close();
    ASSERT_TRUE(SpinUntil([&] { return viewer.isNull(); }));
}
