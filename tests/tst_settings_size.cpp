// The size rule of the settings file: a file of up to 1 MiB (1,048,576 bytes) is read and
// saved as any other; a larger one is not a settings file: a load gives the defaults and leaves
// it alone, a save is refused and leaves it as it was. The big files are sparse: only their
// ends hold bytes.

#include "tst_settings_common.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>

namespace {

constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 GiB = qint64(1) << 30;

// A file of exactly `size` bytes: `head`, then a hole (or filler text), then `tail` at its end.
bool makeFile(const QString &path, qint64 size, const QByteArray &head, const QByteArray &tail,
              bool filled)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size()) {
        return false;
    }
    if (filled) {
        const QByteArray filler(size - head.size() - tail.size(), 'x');
        if (file.write(filler) != filler.size()) {
            return false;
        }
    } else if (!file.resize(size - tail.size()) || !file.seek(size - tail.size())) {
        return false;
    }
    return file.write(tail) == tail.size() && file.size() == size;
}

// What says a big file is unchanged without reading all of it: identity, size, time, and its
// first and last 64 KiB.
QByteArray fingerprint(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return "<missing>";
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<unreadable>";
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(file.read(64 * 1024));
    file.seek(std::max<qint64>(0, file.size() - 64 * 1024));
    hash.addData(file.readAll());
    return QByteArray::number(qulonglong(info.st_ino)) + ' ' +
           QByteArray::number(qlonglong(info.st_size)) + ' ' +
           QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(info.st_mtim.tv_nsec)) + ' ' + hash.result().toHex();
}

QList<std::int32_t> values(const Settings &settings)
{
    return {settings.countdown, settings.clickEvery};
}

} // namespace

class TestSettingsSize : public QObject
{
    Q_OBJECT

private slots:
    void sizes_data();
    void sizes();
};

void TestSettingsSize::sizes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("filled");
    QTest::addColumn<bool>("isSettings");

    const QByteArray text(64 * 1024, 'x');
    // 1 MiB of real text: the largest file that is still read.
    QTest::newRow("exactly 1 MiB, [main] at the end") << MiB << QByteArray() << true << true;
    QTest::newRow("1 MiB and one byte") << MiB + 1 << QByteArray() << true << false;
    QTest::newRow("200 MiB, [main] at the end") << 200 * MiB << text << false << false;
    QTest::newRow("1 GiB, text at both ends") << GiB << text << false << false;
    QTest::newRow("sparse 100 GiB") << 100 * GiB << QByteArray() << false << false;
}

// A load reads the values only from a file within the limit; a save edits that file and
// refuses any larger one, which stays as it was, with nothing left beside it.
void TestSettingsSize::sizes()
{
    QFETCH(qint64, size);
    QFETCH(QByteArray, head);
    QFETCH(bool, filled);
    QFETCH(bool, isSettings);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("tiklor.ini"));
    const QByteArray tail = raw("\n[main]\ncountdown=5\nclickevery=7\n");
    QVERIFY(makeFile(ini, size, head, tail, filled));
    const QByteArray before = fingerprint(ini);

    QCOMPARE(values(loadSettings(ini)), isSettings ? values({5, 7}) : values({}));
    QCOMPARE(fingerprint(ini), before);

    const SaveResult result = saveSettings(ini, "6", "8");
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("tiklor.ini")});
    if (isSettings) {
        QCOMPARE(result, SaveResult::Saved);
        const QByteArray saved = readBytes(ini);
        QCOMPARE(saved.size(), size);
        QCOMPARE(saved.right(tail.size()), raw("\n[main]\ncountdown=6\nclickevery=8\n"));
        QCOMPARE(saved.left(saved.size() - tail.size()),
                 QByteArray(size - tail.size(), 'x'));
        QCOMPARE(values(loadSettings(ini)), values({6, 8}));
    } else {
        QCOMPARE(result, SaveResult::WriteFailed);
        QCOMPARE(fingerprint(ini), before);
    }
}

QTEST_GUILESS_MAIN(TestSettingsSize)
#include "tst_settings_size.moc"
