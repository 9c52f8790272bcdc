// One running copy per user, and where its lock and socket live: only in a folder of the
// user's own that no other user can write, so no one else can plant a lock that ends the
// program at once or a socket that takes its requests.
#include "qt/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vorlentix;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

QString made(const QString& path, mode_t mode)
{
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void folderIsTheUsersAlone_data()
    {
        QTest::addColumn<QString>("runtime"); // "" unset, else below the test folder
        QTest::addColumn<int>("runtimeMode");
        QTest::addColumn<bool>("runtimeOfNobody");
        QTest::addColumn<int>("homeMode");
        QTest::addColumn<QString>("expected"); // "runtime", "home" or "" (none)

        QTest::newRow("the session's runtime folder") << "run" << 0700 << false << 0755 << "runtime";
        QTest::newRow("unset (pkexec): the cache below home") << "" << 0 << false << 0755 << "home";
        QTest::newRow("a runtime folder everyone can write") << "run" << 01777 << false << 0755 << "home";
        QTest::newRow("a runtime folder others can read") << "run" << 0755 << false << 0755 << "home";
        QTest::newRow("another user's runtime folder") << "run" << 0700 << true << 0755 << "home";
        QTest::newRow("and a home others can write: none") << "" << 0 << false << 0777 << "";
    }

    void folderIsTheUsersAlone()
    {
        QFETCH(QString, runtime);
        QFETCH(int, runtimeMode);
        QFETCH(bool, runtimeOfNobody);
        QFETCH(int, homeMode);
        QFETCH(QString, expected);
        if (runtimeOfNobody && ::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString home = made(dir.filePath("home"), static_cast<mode_t>(homeMode));
        if (!runtime.isEmpty()) {
            runtime = made(dir.filePath(runtime), static_cast<mode_t>(runtimeMode));
            if (runtimeOfNobody)
                QCOMPARE(::chown(QFile::encodeName(runtime).constData(), 65534, 65534), 0);
            // What another user planted there: a lock of a live process, a socket name.
            QFile planted(QDir(runtime).filePath("vorlentix.lock"));
            QVERIFY(planted.open(QIODevice::WriteOnly));
            planted.write("1\nvorlentix\nhost\n");
        }

        const QString folder = qt::privateFolder(runtime, home);
        const QString cacheFolder = QDir(home).filePath(".cache/vorlentix");
        QCOMPARE(folder, expected == "runtime" ? runtime : expected == "home" ? cacheFolder : QString());
        if (expected == "home") {
            QCOMPARE(modeOf(cacheFolder), mode_t(0700));
            QCOMPARE(modeOf(QDir(home).filePath(".cache")), mode_t(0700));
        }
    }

    void anExistingCacheFolderIsClosedToOthers()
    {
        QTemporaryDir dir;
        const QString home = made(dir.filePath("home"), 0755);
        const QString folder = made(QDir(home).filePath(".cache/vorlentix"), 0755);
        QCOMPARE(qt::privateFolder(QString(), home), folder);
        QCOMPARE(modeOf(folder), mode_t(0700));
        // A cache folder others can write is not used at all.
        ::chmod(QFile::encodeName(QDir(home).filePath(".cache")).constData(), 0777);
        QCOMPARE(qt::privateFolder(QString(), home), QString());
    }

    void aSecondCopyAsksTheFirstToShowItself()
    {
        QTemporaryDir dir;
        const QString runtime = made(dir.filePath("run"), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qt::SingleInstance first;
        QVERIFY(first.claim());
        bool shown = false;
        first.onShowRequested([&shown] { shown = true; });
        qt::SingleInstance second;
        QVERIFY(!second.claim());
        QTRY_VERIFY(shown);
        QVERIFY(QFile::exists(QDir(runtime).filePath("vorlentix.lock")));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
