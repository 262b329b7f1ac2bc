#include "Settings.h"

#include "Cycle.h"
#include "IntegerText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <thread>

namespace {

// A byte string from a literal, embedded NUL bytes included.
template <std::size_t N> QByteArray raw(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<unreadable>";
    }
    return file.readAll();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int fileMode(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 07777);
}

void setMode(const QString &path, int mode)
{
    QVERIFY(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0);
}

std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The texts of the two fields, countdown first.
QStringList fields(const QString &countdown, const QString &clickEvery)
{
    return {countdown, clickEvery};
}

QString fixture(const QString &name)
{
    return QStringLiteral(TIKLOR_SETTINGS_FIXTURES "/") + name;
}

struct HelperRun
{
    int exitCode = -1;
    QByteArray output;
};

// Runs the helper executable, under another user's identity when we are root.
HelperRun runHelper(const QStringList &arguments, bool unprivileged = false)
{
    QString program = QStringLiteral(TIKLOR_SETTINGS_HELPER);
    QStringList args = arguments;
    if (unprivileged && ::geteuid() == 0) {
        args = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", program} + args;
        program = QStringLiteral("setpriv");
    }
    QProcess process;
    process.start(program, args);
    HelperRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    return run;
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void load_data();
    void load();
    void loadWithoutFile();
    void loadFromDirectory();
    void save_data();
    void save();
    void saveRefused_data();
    void saveRefused();
    void saveKeepsPermissionBits_data();
    void saveKeepsPermissionBits();
    void readOnlyBitsStopRoot_data();
    void readOnlyBitsStopRoot();
    void unwritablePlaces_data();
    void unwritablePlaces();
    void unprivilegedUser_data();
    void unprivilegedUser();
    void unwritableFileSystem_data();
    void unwritableFileSystem();
    void hugeFile();
    void pathBesideExecutable();
    void killDuringSave();

private:
    QTemporaryDir m_dir;
};

void TestSettings::load_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::int32_t>("countdown");
    QTest::addColumn<std::int32_t>("clickEvery");

    QTest::newRow("empty file") << QByteArray() << 15 << 300;
    QTest::newRow("both keys") << raw("[main]\ncountdown=5\nclickevery=60\n") << 5 << 60;
    QTest::newRow("0x1F") << raw("[main]\ncountdown=0x1F\n") << 31 << 300;
    QTest::newRow("$1f") << raw("[main]\ncountdown=$1f\n") << 31 << 300;
    QTest::newRow("abc") << raw("[main]\ncountdown=abc\nclickevery=abc\n") << 15 << 300;
    QTest::newRow("empty value") << raw("[main]\ncountdown=\nclickevery=\n") << 15 << 300;
    QTest::newRow("1.5") << raw("[main]\ncountdown=1.5\n") << 15 << 300;
    QTest::newRow("zero") << raw("[main]\ncountdown=0\nclickevery=0\n") << 0 << 0;
    QTest::newRow("negative") << raw("[main]\ncountdown=-3\n") << -3 << 300;
    QTest::newRow("seven digits") << raw("[main]\ncountdown=1234567\n") << 1234567 << 300;
    QTest::newRow("0xFFFFFFFF") << raw("[main]\ncountdown=0xFFFFFFFF\n") << -1 << 300;
    QTest::newRow("int32 min") << raw("[main]\ncountdown=-2147483648\n")
                               << std::numeric_limits<std::int32_t>::min() << 300;
    QTest::newRow("decimal above range") << raw("[main]\ncountdown=2147483648\n") << 15 << 300;
    QTest::newRow("decimal below range") << raw("[main]\nclickevery=-2147483649\n") << 15 << 300;
    QTest::newRow("nine hex digits") << raw("[main]\ncountdown=$100000000\n") << 15 << 300;
    QTest::newRow("plus sign") << raw("[main]\ncountdown=+5\n") << 5 << 300;
    QTest::newRow("two numbers") << raw("[main]\ncountdown=5 6\n") << 15 << 300;
    QTest::newRow("equals in value") << raw("[main]\ncountdown==5\n") << 15 << 300;

    // Names and layout, as the profile functions read them.
    QTest::newRow("names in any case") << raw("[MAIN]\nCOUNTDOWN=5\nClickEvery=6\n") << 5 << 6;
    QTest::newRow("white space around names and values")
        << raw("  [ main ]  \n \t countdown \t=\t 5 \t\n clickevery = 6\n") << 5 << 6;
    QTest::newRow("double quotes")
        << raw("[main]\ncountdown=\"5\"\nclickevery= \"6\" \n") << 5 << 6;
    QTest::newRow("single quotes") << raw("[main]\ncountdown='5'\n") << 5 << 300;
    QTest::newRow("mismatched quotes") << raw("[main]\ncountdown=\"5'\n") << 15 << 300;
    QTest::newRow("one quote") << raw("[main]\ncountdown=\"\n") << 15 << 300;
    QTest::newRow("leading space inside quotes") << raw("[main]\ncountdown=\" 5\"\n") << 5 << 300;
    QTest::newRow("trailing space inside quotes")
        << raw("[main]\ncountdown=\"5 \"\n") << 15 << 300;
    QTest::newRow("first duplicate key wins")
        << raw("[main]\ncountdown=5\ncountdown=6\n") << 5 << 300;
    QTest::newRow("first duplicate wins even if bad")
        << raw("[main]\ncountdown=x\ncountdown=6\n") << 15 << 300;
    QTest::newRow("only the first main section counts")
        << raw("[main]\ncountdown=5\n[main]\ncountdown=6\nclickevery=7\n") << 5 << 300;
    QTest::newRow("key in another section") << raw("[other]\ncountdown=5\n[main]\n") << 15 << 300;
    QTest::newRow("key before any section") << raw("countdown=5\n[main]\n") << 15 << 300;
    QTest::newRow("commented key") << raw("[main]\n;countdown=5\n# clickevery=6\n") << 15 << 300;
    QTest::newRow("header without closing bracket") << raw("[main\ncountdown=5\n") << 15 << 300;
    QTest::newRow("text after header") << raw("[main] ; settings\ncountdown=5\n") << 5 << 300;
    QTest::newRow("section name is not a prefix") << raw("[mainly]\ncountdown=5\n") << 15 << 300;
    QTest::newRow("key name is not a prefix")
        << raw("[main]\ncountdowns=5\ncount=6\n") << 15 << 300;
    QTest::newRow("line without equals") << raw("[main]\ncountdown\ncountdown 5\n") << 15 << 300;

    // Bytes from outside.
    QTest::newRow("CRLF") << raw("[main]\r\ncountdown=5\r\nclickevery=6\r\n") << 5 << 6;
    QTest::newRow("no line end at the end") << raw("[main]\ncountdown=5") << 5 << 300;
    QTest::newRow("BOM") << raw("\xEF\xBB\xBF[main]\r\ncountdown=5\r\n") << 5 << 300;
    QTest::newRow("NUL bytes elsewhere") << raw("\0\0\n[main]\n\0=\0\ncountdown=5\n") << 5 << 300;
    // A value ends at a NUL byte, as a C string does; the quotes come off what is left.
    QTest::newRow("NUL byte in value")
        << raw("[main]\ncountdown=5\0\nclickevery=\0\n") << 5 << 300;
    QTest::newRow("bytes after a NUL in value") << raw("[main]\ncountdown=5\0x\n") << 5 << 300;
    QTest::newRow("NUL after quotes") << raw("[main]\ncountdown=\"5\"\0x\n") << 5 << 300;
    QTest::newRow("NUL inside quotes") << raw("[main]\ncountdown=\"5\0\"\n") << 15 << 300;
    QTest::newRow("space before NUL") << raw("[main]\ncountdown=5 \0\n") << 15 << 300;
    QTest::newRow("NUL byte in section name") << raw("[ma\0in]\ncountdown=5\n") << 15 << 300;
    QTest::newRow("invalid UTF-8")
        << raw("\xff\xfe\xfd\n[main]\n\xc3=\x80\ncountdown=5\n") << 5 << 300;
    // A "\r" alone ends a line as "\n" and "\r\n" do.
    QTest::newRow("lone CR line ends") << raw("[main]\rcountdown=5\rclickevery=7\r") << 5 << 7;
    QTest::newRow("lone CR inside a LF file")
        << raw("[main]\ncountdown=5\rclickevery=7\n") << 5 << 7;
    QTest::newRow("CR CR LF is a line end and an empty line")
        << raw("[main]\r\r\ncountdown=5\r\r\nclickevery=7") << 5 << 7;
    QTest::newRow("lone CR ends the main section")
        << raw("[main]\rcountdown=5\r[other]\rclickevery=7\r") << 5 << 300;
    QTest::newRow("garbage") << QByteArray(4096, '\xA5') << 15 << 300;
    QTest::newRow("long lines") << QByteArray(1 << 20, 'x') +
                                       "\n[main]\ncountdown=" + QByteArray(1 << 20, ' ') + "5\n"
                                << 5 << 300;
    QTest::newRow("long digit run") << "[main]\ncountdown=" + QByteArray(100000, '0') + "42\n"
                                    << 42 << 300;
    QTest::newRow("windows editor fixture")
        << readBytes(fixture("windows-editor.ini")) << 31 << 300;
    QTest::newRow("hand-edited fixture") << readBytes(fixture("hand-edited.ini")) << 5 << 77;
}

void TestSettings::load()
{
    QFETCH(QByteArray, file);
    QFETCH(std::int32_t, countdown);
    QFETCH(std::int32_t, clickEvery);

    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    QVERIFY(writeBytes(path, file));

    const Settings settings = loadSettings(path);
    QCOMPARE(settings.countdown, countdown);
    QCOMPARE(settings.clickEvery, clickEvery);
    QCOMPARE(parseSettings(view(file)), settings);

    QCOMPARE(readBytes(path), file);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"tiklor.ini"});
}

void TestSettings::loadWithoutFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    QCOMPARE(loadSettings(path), (Settings{15, 300}));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

void TestSettings::loadFromDirectory()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    QVERIFY(QDir(dir.path()).mkdir("tiklor.ini"));
    QCOMPARE(loadSettings(path), (Settings{15, 300}));
    QVERIFY(QFileInfo(path).isDir());
}

void TestSettings::save_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new file") << false << QByteArray() << fields("15", "300")
                              << raw("[main]\ncountdown=15\nclickevery=300\n");
    QTest::newRow("empty file") << true << QByteArray() << fields("15", "300")
                                << raw("[main]\ncountdown=15\nclickevery=300\n");
    QTest::newRow("negative and zero") << false << QByteArray() << fields("-5", "0")
                                       << raw("[main]\ncountdown=-5\nclickevery=0\n");
    QTest::newRow("hex saved as decimal") << false << QByteArray() << fields("$10", "-0x1F")
                                          << raw("[main]\ncountdown=16\nclickevery=-31\n");
    QTest::newRow("leading spaces and zeros") << false << QByteArray() << fields("  007", "+1")
                                              << raw("[main]\ncountdown=7\nclickevery=1\n");
    QTest::newRow("extremes") << false << QByteArray() << fields("-2147483648", "$7FFFFFFF")
                              << raw("[main]\ncountdown=-2147483648\nclickevery=2147483647\n");
    QTest::newRow("values replaced")
        << true << raw("[main]\ncountdown=1\nclickevery=2\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\nclickevery=4\n");
    QTest::newRow("order of keys kept")
        << true << raw("[main]\nclickevery=2\ncountdown=1\n") << fields("3", "4")
        << raw("[main]\nclickevery=4\ncountdown=3\n");
    QTest::newRow("spelling and spacing kept")
        << true << raw("[ Main ]\n  CountDown = \"7\"  \n\tCLICKEVERY\t=\t'8'\t\n")
        << fields("3", "4") << raw("[ Main ]\n  CountDown = 3  \n\tCLICKEVERY\t=\t4\t\n");
    QTest::newRow("CRLF kept") << true << raw("[main]\r\ncountdown=1\r\n") << fields("3", "4")
                               << raw("[main]\r\ncountdown=3\r\nclickevery=4\r\n");
    QTest::newRow("CRLF for a new section") << true << raw("; mine\r\n") << fields("3", "4")
                                            << raw("; mine\r\n[main]\r\ncountdown=3\r\n"
                                                   "clickevery=4\r\n");
    QTest::newRow("BOM kept") << true << raw("\xEF\xBB\xBF[main]\ncountdown=1\n")
                              << fields("3", "4")
                              << raw("\xEF\xBB\xBF[main]\ncountdown=3\nclickevery=4\n");
    QTest::newRow("BOM alone") << true << raw("\xEF\xBB\xBF") << fields("3", "4")
                               << raw("\xEF\xBB\xBF[main]\ncountdown=3\nclickevery=4\n");
    QTest::newRow("missing key at the end of main")
        << true << raw("[main]\ncountdown=1\nx=y\n\n\n[other]\nclickevery=9\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\nx=y\nclickevery=4\n\n\n[other]\nclickevery=9\n");
    QTest::newRow("missing section at the end of the file")
        << true << raw("; comment\ncountdown=1\n[other]\nclickevery=9\n\n") << fields("3", "4")
        << raw("; comment\ncountdown=1\n[other]\nclickevery=9\n\n[main]\ncountdown=3\n"
               "clickevery=4\n");
    QTest::newRow("no line end at the end")
        << true << raw("[main]\ncountdown=1") << fields("3", "4")
        << raw("[main]\ncountdown=3\nclickevery=4\n");
    QTest::newRow("header as last line") << true << raw("[other]\n[main]") << fields("3", "4")
                                         << raw("[other]\n[main]\ncountdown=3\nclickevery=4\n");
    QTest::newRow("first duplicate key changed")
        << true << raw("[main]\ncountdown=1\ncountdown=2\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\ncountdown=2\nclickevery=4\n");
    QTest::newRow("first main section changed")
        << true << raw("[main]\nclickevery=1\n[main]\ncountdown=2\n") << fields("3", "4")
        << raw("[main]\nclickevery=4\ncountdown=3\n[main]\ncountdown=2\n");
    QTest::newRow("lines we do not understand kept")
        << true << raw("[main]\njunk line\n\0\x01\xff\n;countdown=1\n\n[x\ncountdown=2\n")
        << fields("3", "4")
        << raw("[main]\njunk line\n\0\x01\xff\n;countdown=1\n\n[x\ncountdown=3\n"
               "clickevery=4\n");
    QTest::newRow("lone CR kept") << true << raw("[main]\ncountdown=1\r\r\nclickevery=2\r")
                                  << fields("3", "4")
                                  << raw("[main]\ncountdown=3\r\r\nclickevery=4\r");
    QTest::newRow("empty values filled in place")
        << true << raw("[main]\ncountdown=\r\nclickevery = \t\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\r\nclickevery = \t4\n");
    QTest::newRow("lone CR at the end, key added after it")
        << true << raw("[main]\ncountdown=1\r") << fields("3", "4")
        << raw("[main]\ncountdown=3\rclickevery=4\n");
    QTest::newRow("lone CR line ends, values in place")
        << true << raw("[main]\rcountdown=5\rclickevery=7\r") << fields("3", "4")
        << raw("[main]\rcountdown=3\rclickevery=4\r");
    QTest::newRow("lone CR for an added key")
        << true << raw("[main]\rcountdown=5\r\r[x]\r") << fields("3", "4")
        << raw("[main]\rcountdown=3\rclickevery=4\r\r[x]\r");
    QTest::newRow("lone CR for a new section")
        << true << raw("; mine\r") << fields("3", "4")
        << raw("; mine\r[main]\rcountdown=3\rclickevery=4\r");
    // A new line ending in "\r" would merge with a following empty "\n" line.
    QTest::newRow("lone CR file, added keys before an empty LF line")
        << true << raw("[main]\rx=1\r\n\n[other]\r") << fields("3", "4")
        << raw("[main]\rx=1\r\ncountdown=3\r\nclickevery=4\r\n\n[other]\r");
    QTest::newRow("bytes after a NUL in values kept")
        << true << raw("[main]\ncountdown=5\0x\nclickevery= \0\"y\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\0x\nclickevery= 4\0\"y\n");
    QTest::newRow("windows editor fixture")
        << true << readBytes(fixture("windows-editor.ini")) << fields("45", "-7")
        << readBytes(fixture("windows-editor.saved.ini"));
    QTest::newRow("hand-edited fixture")
        << true << readBytes(fixture("hand-edited.ini")) << fields("$10", "600")
        << readBytes(fixture("hand-edited.saved.ini"));
}

void TestSettings::save()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, after);
    const std::string countdown = fields.at(0).toStdString();
    const std::string clickEvery = fields.at(1).toStdString();

    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    if (exists) {
        QVERIFY(writeBytes(path, before));
    }

    const auto error = saveSettings(path, countdown, clickEvery);
    QVERIFY2(!error, error.value_or("").c_str());
    QCOMPARE(readBytes(path), after);

    // What was saved reads back as the fields' numbers.
    const Settings expected{*parseInteger(countdown), *parseInteger(clickEvery)};
    QCOMPARE(loadSettings(path), expected);

    // Saving the same numbers again changes nothing.
    QVERIFY(!saveSettings(path, countdown, clickEvery));
    QCOMPARE(readBytes(path), after);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"tiklor.ini"});
}

void TestSettings::saveRefused_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("dashes in the first field") << true << fields("--", "300");
    QTest::newRow("dashes in the second field") << true << fields("15", "--");
    QTest::newRow("empty first field") << true << fields("", "300");
    QTest::newRow("empty second field") << true << fields("15", "");
    QTest::newRow("fraction") << true << fields("1.5", "300");
    QTest::newRow("trailing space") << true << fields("15 ", "300");
    QTest::newRow("out of range") << true << fields("15", "2147483648");
    QTest::newRow("both bad, no file") << false << fields("abc", "--");
    QTest::newRow("second bad, no file") << false << fields("15", "");
}

void TestSettings::saveRefused()
{
    QFETCH(bool, exists);
    QFETCH(QStringList, fields);

    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    const QByteArray before = raw("[main]\r\ncountdown=1\r\nclickevery=2\r\n");
    if (exists) {
        QVERIFY(writeBytes(path, before));
    }

    const auto error = saveSettings(path, fields.at(0).toStdString(), fields.at(1).toStdString());
    QCOMPARE(error, std::optional<std::string>(IncorrectNumbersMessage));
    if (exists) {
        QCOMPARE(readBytes(path), before);
    } else {
        QVERIFY(!QFileInfo::exists(path));
    }
}

void TestSettings::saveKeepsPermissionBits_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("0644") << 0644;
    QTest::newRow("0600") << 0600;
    QTest::newRow("0640") << 0640;
    QTest::newRow("0666") << 0666;
    QTest::newRow("0620") << 0620;
}

void TestSettings::saveKeepsPermissionBits()
{
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    QVERIFY(writeBytes(path, "[main]\ncountdown=1\n"));
    setMode(path, mode);

    QVERIFY(!saveSettings(path, "3", "4"));
    QCOMPARE(readBytes(path), raw("[main]\ncountdown=3\nclickevery=4\n"));
    QCOMPARE(fileMode(path), mode);
}

void TestSettings::readOnlyBitsStopRoot_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("0444") << 0444;
    QTest::newRow("0400") << 0400;
    QTest::newRow("0000") << 0000;
    QTest::newRow("0466") << 0466;
}

// Root passes every permission check, and QSaveFile renames over a read-only file; the save
// itself must refuse.
void TestSettings::readOnlyBitsStopRoot()
{
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    const QByteArray before = raw("[main]\ncountdown=1\n");
    QVERIFY(writeBytes(path, before));
    setMode(path, mode);

    QCOMPARE(saveSettings(path, "3", "4"), std::optional<std::string>(SaveErrorMessage));
    setMode(path, 0600);
    QCOMPARE(readBytes(path), before);
    setMode(path, mode);
    QCOMPARE(fileMode(path), mode);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"tiklor.ini"});
}

void TestSettings::unwritablePlaces_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory in the file's place") << "directory";
    QTest::newRow("path under a regular file") << "under file";
    QTest::newRow("missing directory") << "missing directory";
}

// Failures that hold for root too.
void TestSettings::unwritablePlaces()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QByteArray blocker = "not a directory\n";
    QString path;
    if (kind == "directory") {
        path = dir.filePath("tiklor.ini");
        QVERIFY(QDir(dir.path()).mkdir("tiklor.ini"));
        QVERIFY(writeBytes(path + "/inside", blocker));
    } else if (kind == "under file") {
        QVERIFY(writeBytes(dir.filePath("file"), blocker));
        path = dir.filePath("file/tiklor.ini");
    } else {
        path = dir.filePath("missing/tiklor.ini");
    }

    QCOMPARE(saveSettings(path, "3", "4"), std::optional<std::string>(SaveErrorMessage));
    if (kind == "directory") {
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(readBytes(path + "/inside"), blocker);
    } else if (kind == "under file") {
        QCOMPARE(readBytes(dir.filePath("file")), blocker);
    } else {
        QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
    }
}

void TestSettings::unprivilegedUser_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("dirMode");
    QTest::addColumn<int>("fileBits"); // -1: no file
    QTest::addColumn<bool>("fileOwnedByUser");
    QTest::addColumn<QString>("output");

    // The first rows show that the user can save at all, so that the refusals below are the
    // permission bits' doing.
    QTest::newRow("new file in own directory") << "save" << 0755 << -1 << true << "saved";
    QTest::newRow("own writable file") << "save" << 0755 << 0644 << true << "saved";
    QTest::newRow("read-only file") << "save" << 0755 << 0444 << true << SaveErrorMessage;
    QTest::newRow("read-only directory, writable file")
        << "save" << 0555 << 0644 << true << SaveErrorMessage;
    QTest::newRow("read-only directory, no file")
        << "save" << 0555 << -1 << true << SaveErrorMessage;
    QTest::newRow("someone else's file") << "save" << 0755 << 0644 << false << SaveErrorMessage;
    QTest::newRow("write-only file") << "save" << 0755 << 0200 << true << SaveErrorMessage;
    QTest::newRow("unreadable file loads defaults") << "load" << 0755 << 0000 << true << "15 300";
    QTest::newRow("unreadable directory loads defaults")
        << "load" << 0000 << 0644 << true << "15 300";
    QTest::newRow("readable file loads") << "load" << 0755 << 0444 << false << "1 2";
}

void TestSettings::unprivilegedUser()
{
    QFETCH(QString, operation);
    QFETCH(int, dirMode);
    QFETCH(int, fileBits);
    QFETCH(bool, fileOwnedByUser);
    QFETCH(QString, output);

    const bool root = ::geteuid() == 0;
    if (root && QStandardPaths::findExecutable("setpriv").isEmpty()) {
        QSKIP("setpriv (util-linux) is needed to run as an unprivileged user");
    }
    if (!root && !fileOwnedByUser) {
        QSKIP("only root can give the file to another user");
    }
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    const uid_t user = root ? nobody->pw_uid : ::geteuid();
    const gid_t group = root ? nobody->pw_gid : ::getegid();

    QTemporaryDir base;
    setMode(base.path(), 0711);
    const QString dir = base.filePath("user");
    QVERIFY(QDir(base.path()).mkdir("user"));
    QVERIFY(::chown(QFile::encodeName(dir).constData(), user, group) == 0);
    const QString path = dir + "/tiklor.ini";
    const QByteArray before = raw("; keep me\n[main]\ncountdown=1\nclickevery=2\n");
    if (fileBits >= 0) {
        QVERIFY(writeBytes(path, before));
        if (fileOwnedByUser) {
            QVERIFY(::chown(QFile::encodeName(path).constData(), user, group) == 0);
        }
        setMode(path, fileBits);
    }
    setMode(dir, dirMode);

    const QStringList args =
        operation == "save" ? QStringList{"save", path, "3", "4"} : QStringList{"load", path};
    const HelperRun run = runHelper(args, true);
    setMode(dir, 0755);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.output).trimmed(), output);

    if (fileBits >= 0) {
        const QByteArray expected =
            output == "saved" ? raw("; keep me\n[main]\ncountdown=3\nclickevery=4\n") : before;
        QCOMPARE(readBytes(path), expected);
        QCOMPARE(fileMode(path), fileBits);
        QCOMPARE(QFileInfo(path).ownerId(), fileOwnedByUser ? user : ::geteuid());
    } else {
        QCOMPARE(QFileInfo::exists(path), output == "saved");
    }
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QFileInfo::exists(path) ? QStringList{"tiklor.ini"} : QStringList{});
}

void TestSettings::unwritableFileSystem_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("full file system") << "full";
    QTest::newRow("read-only mount") << "readonly";
}

// A small tmpfs in a private mount namespace: the disk is full or read-only for root as well.
void TestSettings::unwritableFileSystem()
{
    QFETCH(QString, kind);
    if (QStandardPaths::findExecutable("unshare").isEmpty()) {
        QSKIP("unshare (util-linux) is needed for a private mount");
    }
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath("mnt");
    QVERIFY(QDir(dir.path()).mkdir("mnt"));
    QByteArray before = "[main]\ncountdown=1\nclickevery=2\n[notes]\n";
    for (int i = 0; i < 200; ++i) {
        before += "line" + QByteArray::number(i) + "=some text the user keeps\n";
    }
    const QString source = dir.filePath("before.ini");
    QVERIFY(writeBytes(source, before));

    // $1 mount point, $2 helper, $3 file to start with, $4 kind.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 3\n"
        "cp \"$3\" \"$1/tiklor.ini\" || exit 4\n"
        "if [ \"$4\" = full ]; then\n"
        "  dd if=/dev/zero of=\"$1/filler\" bs=4096 2>/dev/null\n"
        "  [ \"$(df --output=avail \"$1\" | tail -n 1 | tr -d ' ')\" = 0 ] || exit 5\n"
        "else\n"
        "  mount -o remount,ro \"$1\" || exit 6\n"
        "fi\n"
        "\"$2\" save \"$1/tiklor.ini\" 3 4\n"
        "echo '--- file ---'\n"
        "cat \"$1/tiklor.ini\"\n"
        "ls -A \"$1\" >&2\n");
    QProcess process;
    process.start("unshare", {"--user", "--map-root-user", "--mount", "sh", "-c", script, "sh",
                              mountPoint, TIKLOR_SETTINGS_HELPER, source, kind});
    QVERIFY(process.waitForFinished(60000));
    if (process.exitCode() == 3 || process.exitCode() == 1) {
        QSKIP(qPrintable("cannot mount a private tmpfs here: " +
                         QString::fromLocal8Bit(process.readAllStandardError())));
    }
    QCOMPARE(process.exitCode(), 0);
    const QByteArray output = process.readAllStandardOutput();
    const QByteArray separator = "\n--- file ---\n";
    const qsizetype split = output.indexOf(separator);
    QVERIFY(split >= 0);
    QCOMPARE(QString::fromUtf8(output.left(split)), QString(SaveErrorMessage));
    QCOMPARE(output.mid(split + separator.size()), before);
    // No temporary file is left behind either.
    const QString left = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    QCOMPARE(left, kind == "full" ? QStringLiteral("filler\ntiklor.ini") : "tiklor.ini");
}

// A 50 MB file loads, and a save keeps all of it.
void TestSettings::hugeFile()
{
    QByteArray before;
    before.reserve(52 << 20);
    before += "[bulk]\r\n";
    const QByteArray line = "key=a line of bulk text that is there to be kept, byte for byte\r\n";
    while (before.size() < (50 << 20)) {
        before += line;
    }
    before += "[main]\r\ncountdown=7\r\n";
    before += "note=" + QByteArray(4 << 20, 'n') + "\r\n";

    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    QVERIFY(writeBytes(path, before));
    QCOMPARE(loadSettings(path), (Settings{7, 300}));

    QVERIFY(!saveSettings(path, "8", "9"));
    QByteArray after = before;
    after.replace("[main]\r\ncountdown=7\r\n", "[main]\r\ncountdown=8\r\n");
    after += "clickevery=9\r\n";
    QCOMPARE(readBytes(path) == after, true);
    QCOMPARE(loadSettings(path), (Settings{8, 9}));
}

// The path comes from the running executable itself: another name, another directory, a path
// far longer than the original's 261-character buffer, and a working directory elsewhere.
void TestSettings::pathBesideExecutable()
{
    QTemporaryDir dir;
    QString deep = QFileInfo(dir.path()).canonicalFilePath();
    for (int i = 0; i < 4; ++i) {
        deep += '/' + QString(100, QChar('a' + i));
    }
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(deep.size() > 400);
    const QString copy = deep + "/renamed beeper";
    QVERIFY(QFile::copy(TIKLOR_SETTINGS_HELPER, copy));

    QTemporaryDir elsewhere;
    QProcess process;
    process.setWorkingDirectory(elsewhere.path());
    process.start(copy, {"path"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed(),
             deep + "/tiklor.ini");
}

// A process saving in a loop is killed at random moments. It reports each save it begins and
// ends, so after every kill the file must be exactly the last state saved, or the one being
// saved when the kill came: never a mix, a truncation or an older state.
void TestSettings::killDuringSave()
{
    constexpr int Rounds = 200;
    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");

    QByteArray initial = "; kept through every save\n[main]\ncountdown=1\nclickevery=2\n[log]\n";
    for (int i = 0; i < 2000; ++i) {
        initial += "entry" + QByteArray::number(i) + "=padding so that a write takes a while\n";
    }
    QVERIFY(writeBytes(path, initial));
    setMode(path, 0640);
    const QByteArray stateX =
        QByteArray::fromStdString(settingsText(view(initial), Settings{111, 222}));
    const QByteArray stateY =
        QByteArray::fromStdString(settingsText(view(initial), Settings{-33333, 2147483647}));

    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 40000);
    int killsInsideSave = 0;
    int savesCompleted = 0;
    int roundsWithTemporary = 0;
    QByteArray onDisk = initial;
    QElapsedTimer timer;
    timer.start();

    for (int round = 0; round < Rounds; ++round) {
        QProcess child;
        child.start(TIKLOR_SETTINGS_HELPER, {"loop", path, "111", "222", "-33333", "$7FFFFFFF"});
        QVERIFY(child.waitForReadyRead(30000));
        QCOMPARE(child.readLine(), QByteArray("ready\n"));
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        QVERIFY(::kill(static_cast<pid_t>(child.processId()), SIGKILL) == 0);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QByteArray lastSaved = onDisk;
        QByteArray beingSaved;
        for (const char mark : child.readAllStandardOutput()) {
            switch (mark) {
            case 'x':
            case 'y':
                beingSaved = mark == 'x' ? stateX : stateY;
                break;
            case 'X':
            case 'Y':
                lastSaved = mark == 'X' ? stateX : stateY;
                beingSaved.clear();
                ++savesCompleted;
                break;
            default:
                QFAIL(
                    qPrintable(QStringLiteral("unexpected output from the child: %1").arg(mark)));
            }
        }
        onDisk = readBytes(path);
        QVERIFY2(onDisk == lastSaved || (!beingSaved.isEmpty() && onDisk == beingSaved),
                 qPrintable(QStringLiteral("round %1 (seed %2): the file holds %3 bytes, "
                                           "not the state last saved or being saved")
                                .arg(round)
                                .arg(seed)
                                .arg(onDisk.size())));
        if (!beingSaved.isEmpty()) {
            ++killsInsideSave;
        }
        QCOMPARE(fileMode(path), 0640);

        // A kill between naming the temporary file and renaming it leaves the temporary
        // behind; the user's file is whole all the same.
        const QStringList names =
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        if (names.size() > 1) {
            ++roundsWithTemporary;
            for (const QString &name : names) {
                if (name != "tiklor.ini") {
                    QVERIFY(QFile::remove(dir.filePath(name)));
                }
            }
        }
    }
    qInfo("%d kills in %lld ms (seed %u): %d saves completed, %d kills inside a save, "
          "%d left a temporary file",
          Rounds, static_cast<long long>(timer.elapsed()), seed, savesCompleted, killsInsideSave,
          roundsWithTemporary);
    // Most kills must land while saving, or the test proves little.
    QVERIFY(killsInsideSave > Rounds / 2);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
