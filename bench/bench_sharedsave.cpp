// Soak of two windows saving one board at once, as users found it: two
// processes of the program open one board of 200 pictures; one moves every
// picture right, the other down (Ctrl+A, then Shift+Right or Shift+Down);
// Ctrl+S is pressed in one and 50 to 150 ms later in the other, the two
// orders taking turns. Each window then shows a clean title, or asks about
// the file (answered with Escape, which keeps its work unsaved). Counted:
// rounds where a window's title is clean while its work is not in the file
// (the aim is none), rounds where the second save asked, and, in every
// `--kill-every` round, a window killed at a random moment of the saves,
// after which the file must be a whole board.
//
//   bench_sharedsave [--rounds=N] [--pictures=N] [--side=PX] [--png]
//                    [--kill-every=K] [--seed=S] [--program=PATH]
//
// Pictures are --side pixels wide (96). With --png the programs store
// pictures as PNG ("imageSaveFormat"), so each window's first save encodes
// every picture anew and takes long enough for the two saves to overlap
// whatever the machine. --program runs another build of the program (an
// older one, to compare).
// Run under an X server with xdotool installed, for instance
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_sharedsave
// Its recovery files and settings live in a temporary home of its own.
#include "common/movedboard.h"
#include "common/programprocess.h"

#include "board/tvxformat.h"
#include "items/movableimageitem.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using MovedBoard::positionsIn;
using MovedBoard::Work;
using MovedBoard::workIn;
using ProgramProcess::Program;

namespace {

bool writeBoard(const QString &path, int count, int side)
{
    return MovedBoard::write(path, count, QSize(side, side * 3 / 4));
}

const char *nameOf(Work work)
{
    switch (work) {
    case Work::Unmoved:
        return "unmoved";
    case Work::Right:
        return "right";
    case Work::Down:
        return "down";
    case Work::Other:
        break;
    }
    return "NOT WHOLE";
}

QString option(const QStringList &arguments, const QString &name)
{
    for (const QString &argument : arguments) {
        if (argument.startsWith(name + QLatin1Char('=')))
            return argument.mid(name.size() + 1);
    }
    return QString();
}

int intOption(const QStringList &arguments, const QString &name, int fallback)
{
    const QString value = option(arguments, name);
    return value.isEmpty() ? fallback : value.toInt();
}

struct Tally
{
    int rounds = 0;
    int cleanWithoutWork = 0;
    int asked = 0;
    int killRounds = 0;
    int notWhole = 0;
    int failedToRun = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    // This process draws nothing; the program processes it starts get the
    // X display from the environment.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    int qtArgc = 3;
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    char *qtArgv[] = {argv[0], platform, offscreen, nullptr};
    QApplication app(qtArgc, qtArgv);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const int rounds = intOption(arguments, QStringLiteral("--rounds"), 60);
    const int pictures = intOption(arguments, QStringLiteral("--pictures"), 200);
    const int side = intOption(arguments, QStringLiteral("--side"), 96);
    const bool png = arguments.contains(QStringLiteral("--png"));
    const int killEvery = intOption(arguments, QStringLiteral("--kill-every"), 0);
    QRandomGenerator rng(quint32(intOption(arguments, QStringLiteral("--seed"), 1)));
    const QString program = option(arguments, QStringLiteral("--program"));

    QTemporaryDir boards;
    const QString base = boards.filePath(QStringLiteral("base.tvx"));
    const QString board = boards.filePath(QStringLiteral("b.tvx"));
    if (png) {
        QSettings settings(home.path() + QStringLiteral("/.config/Velmorra/Tavolix.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("imageSaveFormat"), QStringLiteral("png"));
    }
    if (!writeBoard(base, pictures, side)) {
        std::fprintf(stderr, "cannot write the board\n");
        return 1;
    }
    const QList<QPointF> before = positionsIn(base);
    const QString name = QStringLiteral("b.tvx");
    const QString asked = QStringLiteral("^Save Project$");
    std::printf("%d rounds, %d pictures of %d px%s, a kill every %d rounds, program %s\n", rounds, pictures, side,
                png ? " stored anew as PNG" : "", killEvery, program.isEmpty() ? TAVOLIX_PROGRAM : qPrintable(program));

    Tally tally;
    for (int round = 0; round < rounds; ++round) {
        QDir(home.path() + QStringLiteral("/.qttest")).removeRecursively();
        QFile::remove(board);
        QFile::copy(base, board);
        const bool rightFirst = round % 2 == 0;
        const int gapMs = int(rng.bounded(50, 151));
        const bool killRound = killEvery > 0 && round % killEvery == killEvery - 1;

        Program right;
        Program down;
        const char *stuck = nullptr;
        if (!right.start({board}, program) || !down.start({board}, program))
            stuck = "a program did not start";
        else if (!right.shows(Program::boardTitle(name, false)) || !down.shows(Program::boardTitle(name, false)))
            stuck = "a window did not show the board";
        else if (!right.keysUntil(Program::boardTitle(name, false),
                                  {QStringLiteral("ctrl+a"), QStringLiteral("shift+Right")},
                                  [&] { return right.showsNow(Program::boardTitle(name, true)); }))
            stuck = "the move right did not take";
        else if (!down.keysUntil(Program::boardTitle(name, false),
                                 {QStringLiteral("ctrl+a"), QStringLiteral("shift+Down")},
                                 [&] { return down.showsNow(Program::boardTitle(name, true)); }))
            stuck = "the move down did not take";
        if (stuck) {
            ++tally.failedToRun;
            std::printf("round %3d: the windows did not get ready: %s\n  right: %s: %s\n  down: %s: %s\n", round, stuck,
                        qPrintable(right.titles().join(QStringLiteral(", "))), qPrintable(right.report()),
                        qPrintable(down.titles().join(QStringLiteral(", "))), qPrintable(down.report()));
            continue;
        }
        Program &first = rightFirst ? right : down;
        Program &second = rightFirst ? down : right;
        first.keys(Program::boardTitle(name, true), {QStringLiteral("ctrl+s")});
        QThread::msleep(gapMs);
        second.keys(Program::boardTitle(name, true), {QStringLiteral("ctrl+s")});
        Program *killed = nullptr;
        if (killRound) {
            QThread::msleep(rng.bounded(0, 300));
            killed = rng.bounded(2) == 0 ? &first : &second;
            killed->kill();
        }

        const auto settled = [&](Program &window) {
            return !window.running() || window.showsNow(Program::boardTitle(name, false)) || window.showsNow(asked);
        };
        if (!ProgramProcess::waitFor([&] { return settled(first) && settled(second); }, 60000)) {
            ++tally.failedToRun;
            std::printf("round %3d: a window never settled\n", round);
            continue;
        }
        int questions = 0;
        QStringList clean;
        for (Program *window : {&right, &down}) {
            if (!window->running())
                continue;
            if (window->showsNow(asked))
                ++questions;
            else if (window->showsNow(Program::boardTitle(name, false)))
                clean << (window == &right ? QStringLiteral("right") : QStringLiteral("down"));
        }
        const Work stored = workIn(board, before);
        bool violation = false;
        for (const QString &window : std::as_const(clean)) {
            if (QLatin1String(nameOf(stored)) != window)
                violation = true;
        }
        ++tally.rounds;
        tally.asked += questions > 0 ? 1 : 0;
        tally.cleanWithoutWork += violation ? 1 : 0;
        if (killRound) {
            ++tally.killRounds;
            tally.notWhole += stored == Work::Other ? 1 : 0;
        }
        std::printf("round %3d: %s first, %3d ms apart%s: file holds %s; clean: %s; asked: %d%s\n", round,
                    rightFirst ? "right" : "down", gapMs,
                    killed ? (killed == &right ? ", right killed" : ", down killed") : "", nameOf(stored),
                    clean.isEmpty() ? "none" : qPrintable(clean.join(QLatin1Char(','))), questions,
                    violation ? "  <-- CLEAN TITLE, WORK LOST" : "");
        std::fflush(stdout);
    }
    std::printf("\nrounds run: %d (could not run: %d)\n", tally.rounds, tally.failedToRun);
    std::printf("rounds where a window's title was clean while its work was not in the file: %d\n",
                tally.cleanWithoutWork);
    std::printf("rounds where a save asked about the other window's save: %d\n", tally.asked);
    if (tally.killRounds > 0)
        std::printf("rounds with a window killed while saving: %d, after which the file was not whole: %d\n",
                    tally.killRounds, tally.notWhole);
    return tally.cleanWithoutWork == 0 && tally.notWhole == 0 && tally.failedToRun == 0 ? 0 : 1;
}
