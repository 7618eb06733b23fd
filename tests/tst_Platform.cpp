// Platform layer on Linux: process list, private temporary folder, start with the rights to write a folder, where the
// launcher's own files are.
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "InstallLayout.h"
#include "MessageLog.h"
#include "Platform.h"
#include "SingleInstance.h"
#include "UpdateTestFiles.h"

using UpdateTest::statOf;

namespace {

// Runs `call` as a user who cannot write root's folders: when root, in a forked child that drops to "nobody";
// otherwise right here. Returns what `call` returned (0..254), 255 when the child could not drop its rights.
int asUnprivilegedUser(const std::function<int()>& call)
{
    if (::geteuid() != 0)
        return call();
    const pid_t child = ::fork();
    if (child == 0) {
        const uid_t nobody = 65534;
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
        ::_exit(dropped ? call() & 0xff : 255);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

class tst_Platform : public QObject
{
    Q_OBJECT

private slots:
    // Each case has a fresh folder of its own as XDG_RUNTIME_DIR (private, as the system makes it), with
    // XDG_STATE_HOME, XDG_DATA_HOME and TMPDIR below it.
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>(m_dir.filePath("home-XXXXXX"));
        QVERIFY(QDir(m_home->path()).mkpath("tmp"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home->path()));
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_home->filePath("state")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath("data")));
        qputenv("TMPDIR", QFile::encodeName(m_home->filePath("tmp")));
    }

    void processList_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("this user's process") << false;
        QTest::newRow("another user's process never counts") << true;
    }

    void processList()
    {
        QFETCH(bool, otherUser);
        if (otherUser && ::geteuid() != 0)
            QSKIP("only root can start a process as another user");
        // A copy of `sleep` under a name no other process has, whose program file is then removed as an update
        // replaces a running program: the process must still count, by its exact name only.
        const QString name = "orvel-sleeper-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
        const QString program = m_dir.filePath(name);
        QVERIFY(QFile::copy(QStandardPaths::findExecutable("sleep"), program));
        QVERIFY(QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755)));
        const QStringList asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
        QProcess child;
        child.start("setpriv", (otherUser ? asNobody : QStringList()) + QStringList{program, "60"});
        QVERIFY(child.waitForStarted());
        QTRY_COMPARE(QFile::symLinkTarget(QString("/proc/%1/exe").arg(child.processId())), program);
        QVERIFY(QFile::remove(program));
        const QList<bool> seen = {Platform::isProcessRunning(name), Platform::isProcessRunning(name.chopped(1)),
                                  Platform::isProcessRunning(program)};
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(seen, QList<bool>({!otherUser, false, false}));
        QVERIFY(!Platform::isProcessRunning(QCoreApplication::applicationName())); // not itself
        QVERIFY(Platform::isProcessRunning(QString()));                            // an empty name counts as running
    }

    void privateTempFolder_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<QString>("existing"); // shell commands run in XDG_RUNTIME_DIR first
        QTest::addColumn<QString>("expected"); // the folder made, in XDG_RUNTIME_DIR or TMPDIR (tmp/); empty: refused

        QTest::newRow("under XDG_RUNTIME_DIR, permissive umask") << 0 << QString() << "orvel";
        QTest::newRow("no XDG_RUNTIME_DIR, strict umask")
            << 0777 << QString() << "tmp/orvel-" + QString::number(::geteuid());
        QTest::newRow("existing folder owned by someone else")
            << 022 << "mkdir -m 700 orvel && chown 65534:65534 orvel" << QString();
        QTest::newRow("existing folder of mode 0777") << 022 << "mkdir -m 777 orvel" << QString();
        QTest::newRow("symbolic link to a private folder")
            << 022 << "mkdir -m 700 elsewhere && ln -s elsewhere orvel" << QString();
    }

    void privateTempFolder()
    {
        QFETCH(int, umask);
        QFETCH(QString, existing);
        QFETCH(QString, expected);

        if (expected.startsWith("tmp/"))
            qunsetenv("XDG_RUNTIME_DIR");
        const QString folder = m_home->filePath("orvel");
        if (existing.contains("chown") && ::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        QCOMPARE(QProcess::execute("sh", {"-c", "cd \"$0\" || exit 1; " + existing, m_home->path()}), 0);
        const mode_t modeBefore = statOf(folder).st_mode;

        const mode_t oldMask = ::umask(static_cast<mode_t>(umask));
        const QString made = Platform::privateTempFolder();
        const QString again = Platform::privateTempFolder();
        ::umask(oldMask);

        const QString path = expected.isEmpty() ? QString() : m_home->filePath(expected);
        QCOMPARE(QStringList({made, again}), QStringList({path, path}));
        if (expected.isEmpty()) {
            QCOMPARE(statOf(folder).st_mode, modeBefore); // refused, not "repaired"
            return;
        }
        QCOMPARE(statOf(made).st_mode, mode_t(S_IFDIR | 0700));
        QCOMPARE(statOf(made).st_uid, ::geteuid());
    }

    void oneLauncherPerUser()
    {
        QVERIFY(SingleInstance().tryAcquire());
        // A launcher that ended (its socket file left behind as after a crash) no longer blocks. The refusal beside a
        // running launcher, and its window raised, are checked end to end.
        QFile(m_home->filePath("orvel/launcher.socket")).open(QIODevice::WriteOnly);
        SingleInstance second;
        QVERIFY(second.tryAcquire());
        QVERIFY(SingleInstance::notifyRunning());
    }

    void messageLog_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");

        const QString blob = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v-_8=";
        QTest::newRow("signed token") << "token eyJhbGciOiJIUzI1NiJ9.eyJ1c2VySWQiOiI0MiJ9.c2lnbmF0dXJl: ok"
                                      << "token [redacted]: ok";
        QTest::newRow("sealed token, Base64url") << "Orvel /token " + blob << "Orvel /token [redacted]";
        QTest::newRow("Base64") << "blob \"" + QString(blob).replace('-', '+').replace('_', '/') + "\""
                                << "blob \"[redacted]\"";
        QTest::newRow("poll secret in a query and in JSON")
            << R"(Login?InstanceId=k3Jd9aQ2mZ7xP0vB&client=0 {"instanceId":"k3Jd9aQ2mZ7xP0vB"})"
            << R"(Login?InstanceId=[redacted]&client=0 {"instanceId":"[redacted]"})";
        const QString kept =
            "/tmp/orvel-0/OrvelDownload/App/Plugins/Render/Shaders/blur.frag hash "
            "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 from updates.example.com 2.0.32";
        QTest::newRow("paths, hashes, host names, versions kept") << kept << kept;
    }

    void messageLog()
    {
        QFETCH(QString, message);
        QFETCH(QString, logged);
        const QString path = m_home->filePath("state/orvel/launcher.log");
        QCOMPARE(MessageLog::defaultPath(), path);

        QTest::ignoreMessage(QtWarningMsg, qPrintable(logged + "\n" + logged)); // passed on to standard error, redacted
        {
            MessageLog log;
            const QLoggingCategory category("orvel.test");
            qCWarning(category).noquote() << message + "\n" + message; // each line of a message has the prefix
        }

        QCOMPARE(statOf(path).st_mode, mode_t(S_IFREG | 0600));
        QCOMPARE(statOf(m_home->filePath("state/orvel")).st_mode, mode_t(S_IFDIR | 0700));
        const QRegularExpression time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\S* )",
                                      QRegularExpression::MultilineOption);
        QCOMPARE(QString::fromUtf8(UpdateTest::readFile(path)).remove(time),
                 QString("warning orvel.test: " + logged + "\n").repeated(2));
    }

    void logRotation()
    {
        const QString path = m_home->filePath("orvel/launcher.log");
        const auto writeLines = [&path](int from, int count) {
            RotatingLog log(path);
            for (int i = from; i < from + count; ++i)
                QVERIFY(log.write(QByteArray::number(i).rightJustified(1023, ' ') + '\n')); // 1 KiB each
        };
        writeLines(0, 2048);
        writeLines(2048, 1034); // a later run goes on with the same files

        // Lines 0..1023 filled the first MiB and were dropped at the third rotation.
        QCOMPARE(QDir(m_home->filePath("orvel")).entryList(QDir::Files),
                 QStringList({"launcher.log", "launcher.log.1", "launcher.log.2"}));
        for (const auto& [suffix, first, size] :
             {std::make_tuple("", 3072, 10), std::make_tuple(".1", 2048, 1024), std::make_tuple(".2", 1024, 1024)}) {
            QCOMPARE(QFileInfo(path + suffix).size(), size * 1024);
            QCOMPARE(UpdateTest::readFile(path + suffix).left(1023).trimmed().toInt(), first);
            QCOMPARE(statOf(path + suffix).st_mode, mode_t(S_IFREG | 0600));
        }
    }

    void otherFoldersGoThroughElevation_data()
    {
        QTest::addColumn<QByteArray>("elevator"); // the elevation command's script
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("prompt refused (126)")
            << QByteArray("exit 126") << int(Platform::ElevatedOutcome::NotStarted) << -1;
        QTest::newRow("granted: program runs with its arguments")
            << QByteArray("[ \"$2\" = \"a folder/App\" ] && [ \"$3\" = \"b\" ] && exec \"$@\"; exit 9")
            << int(Platform::ElevatedOutcome::Ended) << 4;
    }

    void otherFoldersGoThroughElevation()
    {
        QFETCH(QByteArray, elevator);
        QFETCH(int, outcome);
        QFETCH(int, exitCode);

        // A folder the caller cannot write: root's, seen by "nobody" (or, when not root, one we made read-only).
        const QString base = m_dir.filePath(QUuid::createUuid().toString(QUuid::Id128));
        UpdateTest::writeFile(base + "/program", "#!/bin/sh\nexit 4\n", 0755);
        UpdateTest::writeFile(base + "/elevate", "#!/bin/sh\n" + elevator + "\n", 0755);
        QCOMPARE(QProcess::execute("sh", {"-c", "chmod 755 \"$0\" \"$0/..\" && mkdir -m 555 \"$0/locked\"", base}), 0);
        qputenv("ORVEL_ELEVATE_COMMAND", QFile::encodeName(base + "/elevate"));

        // The child's exit status carries outcome and exit code.
        const int packed = asUnprivilegedUser([&] {
            const auto result =
                Platform::runElevatedAndWait(base + "/program", {"a folder/App", "b"}, base + "/locked/App");
            return int(result.outcome) * 16 + result.exitCode + 1;
        });
        QCOMPARE(packed, outcome * 16 + exitCode + 1);
    }

    // The launcher's files, from its own folder

    void installLayout_data()
    {
        // Below the case's folder (the data home is data/, the program's folder bin/): the files there, and the copy
        // manager, font folder and application folder found.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("found");

        const QString copyManager = "libexec/orvel/OrvelFileCopyManager";
        const QString font = "share/orvel/Font/a.ttf";
        QTest::newRow("installed prefix")
            << QStringList{copyManager, font} << QStringList{copyManager, "share/orvel/Font", "data/orvel"};
        QTest::newRow("installed prefix, copy manager beside the program wins")
            << QStringList{"bin/OrvelFileCopyManager", copyManager, font}
            << QStringList{"bin/OrvelFileCopyManager", "share/orvel/Font", "data/orvel"};
        QTest::newRow("nothing there: beside the program")
            << QStringList() << QStringList{"bin/OrvelFileCopyManager", "bin/Font", "bin"};
    }

    void installLayout()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, found);
        QVERIFY(QDir(m_home->path()).mkpath("bin"));
        for (const QString& file : files)
            UpdateTest::writeFile(m_home->filePath(file), "x");

        // The program's folder as a running program sees it: not cleaned, so ".." in the paths must go.
        const QString programDir = m_home->filePath("bin/../bin");
        for (QString& path : found)
            path = m_home->filePath(path);
        QCOMPARE(QStringList({InstallLayout::copyManagerProgram(programDir), InstallLayout::fontFolder(programDir),
                              InstallLayout::defaultApplicationFolder(programDir)}),
                 found);
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QTemporaryDir> m_home;
};

QTEST_GUILESS_MAIN(tst_Platform)
#include "tst_Platform.moc"
