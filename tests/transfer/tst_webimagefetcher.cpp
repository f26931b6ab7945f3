/*
 * Drives a real download through WebImageFetcher, either against a local HTTP server or against a
 * shell script that stands in for curl, and checks what it reports. The helper fetch() starts one
 * download, runs the event loop until a result or a failure arrives, and hands back every signal
 * it saw, so a test can compare the whole outcome at once. The tests share process-wide state,
 * namely PATH, CURL_HOME and the byte limit of WebDropHandler, so a changed value reaches later
 * tests unless it is put back. The final test covers DownloadPill alone and downloads nothing.
 */
#include "common/deadline.h"
#include "common/testmain.h"

#include "transfer/downloadpill.h"
#include "transfer/localhttpserver.h"
#include "transfer/webdrophandler.h"
#include "transfer/webimagefetcher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Puts a fake "curl" first on the search path for the life of the object.
class FakeDownloader
{
public:
    // The script's directory goes in front of the old PATH instead of replacing it, because the
    // scripts themselves call tools such as dirname, touch and sleep.
    explicit FakeDownloader(const QByteArray &script)
    {
        const QString path = dir.filePath(QStringLiteral("curl"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("#!/bin/sh\n" + script);
            file.close();
            // A search of PATH accepts only executable files, so without the execute bit the
            // script would not be run as curl.
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        savedPath = qgetenv("PATH");
        qputenv("PATH", dir.path().toLocal8Bit() + ":" + savedPath);
    }
    // The destructor body runs before the members are destroyed, so PATH stops naming the
    // directory before QTemporaryDir deletes it.
    ~FakeDownloader() { qputenv("PATH", savedPath); }
    QString file(const QString &name) const { return dir.filePath(name); }

private:
    // Also holds the files a script leaves behind; they vanish with this object, so a test has to
    // read them while it is alive.
    QTemporaryDir dir;
    QByteArray savedPath;
};

// Lists instead of single values, so that a signal sent twice shows up as a second entry.
struct Outcome
{
    QList<int> progress;
    QList<QByteArray> finished;
    QStringList failed;
};

// Runs one fetch to its end (or the time-out) and collects what it reported.
Outcome fetch(const QString &address, int waitMs = 15000)
{
    WebImageFetcher fetcher;
    Outcome out;
    // The connections come before start(), so an address refused inside that very call is recorded
    // too.
    QObject::connect(&fetcher, &WebImageFetcher::progress, [&](int p) { out.progress << p; });
    QObject::connect(&fetcher, &WebImageFetcher::finished, [&](const QByteArray &b) { out.finished << b; });
    QObject::connect(&fetcher, &WebImageFetcher::failed, [&](const QString &r) { out.failed << r; });
    fetcher.start(address);
    QElapsedTimer clock;
    clock.start();
    const int limit = TestSupport::deadline(waitMs);
    // qWait() keeps the event loop running, without which no signal from the download would
    // arrive. On a time-out both lists stay empty, and the caller's comparison fails instead of
    // hanging.
    while (out.finished.isEmpty() && out.failed.isEmpty() && clock.elapsed() < limit)
        QTest::qWait(20);
    QTest::qWait(50); // nothing more may follow the first outcome
    return out;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table whose rows are
// fed one by one to the slot of the same name.
class tst_WebImageFetcher : public QObject
{
    Q_OBJECT

private slots:
    void downloadsFromLocalServer()
    {
        LocalHttpServer server;
        server.route("/photo.jpg", {200, QByteArray(5000, 'j')});
        server.route("/missing", {404, "gone"});
        // A redirection may not leave the web: the target is a local file, and the expected result
        // is a failure, not the file's content.
        server.route("/to-file", {302, {}, "Location: file:///etc/hostname\r\n"});
        server.route("/hop", {301, {}, "Location: /photo.jpg\r\n"});
        server.route("/empty", {200, {}});
        // Chains of redirections: one within the limit, one past it.
        for (int i = 0; i < 12; ++i) {
            server.route("/chain" + QByteArray::number(i),
                         {302, {}, "Location: /chain" + QByteArray::number(i + 1) + "\r\n"});
        }
        server.route("/chain12", {301, {}, "Location: /photo.jpg\r\n"});

        Outcome ok = fetch(server.url("/photo.jpg"));
        QCOMPARE(ok.finished.size(), 1);
        QCOMPARE(ok.finished.front(), QByteArray(5000, 'j'));
        QVERIFY(ok.failed.isEmpty());
        // value(0) yields an empty array when nothing finished, so a failed download ends in a
        // failed comparison and not in an out-of-range access.
        QCOMPARE(fetch(server.url("/hop")).finished.value(0), QByteArray(5000, 'j'));

        QCOMPARE(fetch(server.url("/missing")).failed, QStringList{QStringLiteral("network error")});
        QCOMPARE(fetch(server.url("/to-file")).failed, QStringList{QStringLiteral("network error")});
        // The transfer itself succeeds here, yet a body of no bytes counts as a failure with a
        // reason of its own.
        QCOMPARE(fetch(server.url("/empty")).failed, QStringList{QStringLiteral("empty response")});
        // /chain4 needs nine redirections, eight to reach /chain12 and one more to the photo,
        // which fits the limit of ten. /chain0 needs thirteen and fails.
        QCOMPARE(fetch(server.url("/chain4")).finished.value(0), QByteArray(5000, 'j'));
        QCOMPARE(fetch(server.url("/chain0")).failed, QStringList{QStringLiteral("network error")});
    }

    // A user's curl settings would otherwise apply to every download: what
    // is sent, where the body goes.
    void userCurlSettingsAreNotRead()
    {
        // curl looks for .curlrc in CURL_HOME, so a downloader that read its settings would send
        // the extra header, and the server would see it in the request.
        QTemporaryDir home;
        QFile rc(home.filePath(QStringLiteral(".curlrc")));
        QVERIFY(rc.open(QIODevice::WriteOnly));
        rc.write("header = \"X-From-Curlrc: yes\"\n");
        rc.close();
        const QByteArray saved = qgetenv("CURL_HOME");
        qputenv("CURL_HOME", home.path().toLocal8Bit());
        LocalHttpServer server;
        server.route("/photo.jpg", {200, QByteArray(5000, 'j')});
        const Outcome out = fetch(server.url("/photo.jpg"));
        // Put back before the checks, because a failing QCOMPARE returns from the test at once.
        qputenv("CURL_HOME", saved);
        QCOMPARE(out.finished.value(0), QByteArray(5000, 'j'));
        QVERIFY(!server.lastRequest().contains("X-From-Curlrc"));
    }

    // Local files and other schemes never reach the downloader.
    void onlyWebAddressesAreFetched_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("file") << "file:///etc/hostname";
        QTest::newRow("custom") << "tavolix-open://x/y.png";
        // Begins with a dash, so curl would take it for its output option if it ever got that far.
        QTest::newRow("option-like") << "-o/tmp/evil";
    }
    void onlyWebAddressesAreFetched()
    {
        QFETCH(QString, address);
        // The script leaves a marker file next to itself when it runs; its absence below proves
        // that no process was started for the address.
        FakeDownloader fake("touch \"$(dirname \"$0\")/started\"\nexit 0\n");
        const Outcome out = fetch(address);
        QCOMPARE(out.failed.size(), 1);
        QVERIFY(!QFile::exists(fake.file(QStringLiteral("started"))));
    }

    // With an announced length the excess is known before the body arrives; a chunked body shows
    // it only as the bytes are counted.
    void overTheLimitIsStopped_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("length announced") << false;
        QTest::newRow("chunked, no length") << true;
    }
    void overTheLimitIsStopped()
    {
        QFETCH(bool, chunked);
        LocalHttpServer server;
        server.route("/big", {200, QByteArray(2 * 1024 * 1024, 'b'), {}, 0, chunked});
        WebDropHandler::setMaxDownloadBytes(256 * 1024);
        const Outcome out = fetch(server.url("/big"));
        // The limit is static and would also apply to later tests, so it is reset before a check
        // can end this one.
        WebDropHandler::setMaxDownloadBytes(0);
        QVERIFY(out.finished.isEmpty());
        QCOMPARE(out.failed, QStringList{QStringLiteral("network error")});
    }

    // A body just under the limit never holds a buffer larger than the
    // limit while it arrives.
    void bodyBufferKeepsWithinTheLimit()
    {
        // The body stays 10 KiB below the limit, close enough to expose a buffer that grows by
        // doubling: going from 256 KiB to 512 KiB would overshoot the 300 KiB allowed.
        constexpr int kLimit = 300 * 1024;
        constexpr int kBody = 290 * 1024;
        LocalHttpServer server;
        server.route("/big", {200, QByteArray(kBody, 'b'), {}, 0, true});
        WebDropHandler::setMaxDownloadBytes(kLimit);
        WebImageFetcher fetcher;
        QByteArray body;
        // QByteArray shares its data on assignment, so capacity() below measures the buffer the
        // fetcher filled and not a trimmed copy.
        QObject::connect(&fetcher, &WebImageFetcher::finished, [&](const QByteArray &b) { body = b; });
        fetcher.start(server.url("/big"));
        QTRY_VERIFY_WITH_TIMEOUT(!body.isEmpty(), TestSupport::deadline(15000));
        WebDropHandler::setMaxDownloadBytes(0);
        QCOMPARE(body.size(), kBody);
        QVERIFY2(body.capacity() <= kLimit, qPrintable(QString::number(body.capacity())));
    }

    void argumentsKeepTheAddressAfterTheOptions()
    {
        // Writes each argument on a line of its own for the test to read, then prints a body so
        // that the download counts as finished.
        FakeDownloader fake("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                            "printf 'data'\n");
        const Outcome out = fetch(QStringLiteral("https://example.org/a.png"));
        QCOMPARE(out.finished.value(0), QByteArray("data"));
        QFile file(fake.file(QStringLiteral("args")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> args = file.readAll().split('\n');
        QVERIFY(args.contains("--proto"));
        // Looks at the entry following the option. If the option is missing, indexOf() gives -1
        // and value(0) is the first argument, which does not match.
        QCOMPARE(args.value(args.indexOf("--proto") + 1), QByteArray("=http,https"));
        QCOMPARE(args.value(args.indexOf("--proto-redir") + 1), QByteArray("=http,https"));
        QVERIFY(args.contains("--max-filesize"));
        // After "--" curl reads no more options, so the address cannot be mistaken for one.
        QCOMPARE(args.value(args.indexOf("--") + 1), QByteArray("https://example.org/a.png"));
        // The referrer is the site's root only; the path a.png is left out.
        QCOMPARE(args.value(args.indexOf("-e") + 1), QByteArray("https://example.org/"));
        // -f turns an HTTP error status into a failing exit, -L follows redirections, and -#
        // prints the percentages that progress is read from.
        QVERIFY(args.contains("-f") && args.contains("-L") && args.contains("-#"));
        QCOMPARE(args.value(0), QByteArray("-q")); // read only as the first argument
        QCOMPARE(args.value(args.indexOf("--max-redirs") + 1), QByteArray("10"));
    }

    void progressFromTheErrorChannel()
    {
        // The pauses keep the writes apart. The first gives 12; the second holds two numbers, of
        // which the last counts, cut from 45.9 to 45; 45.2 is 45 again and is not repeated; 150 is
        // capped at 100.
        FakeDownloader fake("printf '##   12.0%%' >&2; sleep 0.2\n"
                            "printf '#### 30.1%% ###### 45.9%%' >&2; sleep 0.2\n"
                            "printf '45.2%%' >&2; sleep 0.2\n"
                            "printf '150.0%%' >&2; sleep 0.2\n"
                            "printf 'ok'\n");
        const Outcome out = fetch(QStringLiteral("http://example.org/p.png"));
        QCOMPARE(out.progress, (QList<int>{12, 45, 100}));
        QCOMPARE(out.finished.value(0), QByteArray("ok"));
    }

    void failuresOfTheTool_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("reason");
        // Output received before a failing exit is dropped: the partial body must not be reported
        // as finished.
        QTest::newRow("non-zero exit") << QByteArray("printf 'partial'\nexit 22\n") << "network error";
        QTest::newRow("killed") << QByteArray("kill -9 $$\n") << "download tool unavailable";
    }
    void failuresOfTheTool()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, reason);
        FakeDownloader fake(script);
        const Outcome out = fetch(QStringLiteral("http://example.org/p.png"));
        QCOMPARE(out.failed, QStringList{reason});
        QVERIFY(out.finished.isEmpty());
    }

    void missingTool()
    {
        // Here PATH is replaced and not extended, so no curl can be found at all.
        QTemporaryDir empty;
        const QByteArray saved = qgetenv("PATH");
        qputenv("PATH", empty.path().toLocal8Bit());
        const Outcome out = fetch(QStringLiteral("http://example.org/p.png"));
        qputenv("PATH", saved);
        QCOMPARE(out.failed, QStringList{QStringLiteral("download tool unavailable")});
    }

    void cancelReportsNothing()
    {
        LocalHttpServer server;
        server.route("/slow", {200, "late", {}, 3000});
        WebImageFetcher fetcher;
        QSignalSpy finished(&fetcher, &WebImageFetcher::finished);
        QSignalSpy failed(&fetcher, &WebImageFetcher::failed);
        fetcher.start(server.url("/slow"));
        // Waiting for the request makes sure that cancel() meets a transfer under way and not one
        // still starting.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests(), 1, TestSupport::deadline(5000));
        fetcher.cancel();
        // Gives a late signal time to arrive before the counts are checked.
        QTest::qWait(300);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(failed.size(), 0);
    }

    void pillLabelAndBar()
    {
        QWidget parent;
        parent.resize(800, 600);
        auto *pill = new DownloadPill(&parent);
        parent.show();
        QVERIFY(pill->isHidden());
        pill->start(1);
        QVERIFY(pill->isVisible());
        QCOMPARE(pill->labelWidget()->text(), QStringLiteral("Downloading image…"));
        // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator, used while
        // no percentage is known; setPercent(-1) goes back to it.
        QCOMPARE(pill->progressBar()->maximum(), 0);
        pill->setPercent(40);
        QCOMPARE(pill->progressBar()->maximum(), 100);
        QCOMPARE(pill->progressBar()->value(), 40);
        pill->setActiveCount(3);
        QCOMPARE(pill->labelWidget()->text(), QStringLiteral("Downloading 3 images…"));
        pill->setPercent(-1);
        QCOMPARE(pill->progressBar()->maximum(), 0);
        // QRect::right() is x + width - 1, hence the extra 1: a margin of 16 in a width of 800
        // gives 783.
        QCOMPARE(pill->geometry().right(), 800 - 16 - 1);
        QCOMPARE(pill->geometry().bottom(), 600 - 60 - 1);
        parent.resize(1000, 700);
        pill->reposition();
        QCOMPARE(pill->geometry().right(), 1000 - 16 - 1);
        pill->finish();
        QVERIFY(pill->isHidden());
    }
};

TAVOLIX_TEST_MAIN(tst_WebImageFetcher)
#include "tst_webimagefetcher.moc"
