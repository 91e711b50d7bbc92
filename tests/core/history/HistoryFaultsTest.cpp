// What each engine does when the database is damaged, out of reach, locked, killed mid-write
// or restarted: a message that says what and where, never a crash or a damaged database.
#include "core/history/HistoryStore.h"
#include "core/tasks/Task.h"

#include "support/PostgresTestServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <random>

namespace {

std::string Text(const QString& text)
{
    return text.toStdString();
}

CCheckResult Ok(const QString& key, qint64 startMs)
{
    CCheckResult r;
    r.m_TaskKey = key;
    r.m_TaskName = QStringLiteral("Shop");
    r.m_CheckKind = eCheckHttpGet;
    r.m_StartMs = startMs;
    r.m_DurationUs = 2000;
    r.m_TotalUs = 1800;
    r.m_Verdict = eVerdict::eSuccess;
    r.m_Text = QStringLiteral("HTTP GET operation succeeded");
    return r;
}

CHistoryLocation At(const QString& setting)
{
    CHistoryLocation location;
    QString error;
    EXPECT_TRUE(CHistoryLocation::Parse(setting, location, &error)) << Text(error);
    return location;
}

// A plain SQLite connection for one question.
QString AskSqlite(const QString& path, const QString& sql)
{
    QString answer;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ask"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                answer = query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("ask"));
    return answer;
}

TEST(HistoryLocation, ReadsSettingsAndKeepsPasswordsOut)
{
    CHistoryLocation location;
    QString error;
    ASSERT_TRUE(CHistoryLocation::Parse(
        QStringLiteral("postgresql://probe@db.example.test:6543/corvane?sslmode=require&application_name=desk1"),
        location, &error))
        << Text(error);
    EXPECT_EQ(location.m_Kind, CHistoryLocation::ePostgres);
    EXPECT_EQ(location.m_Host, QStringLiteral("db.example.test"));
    EXPECT_EQ(location.m_Port, 6543);
    EXPECT_EQ(location.m_User, QStringLiteral("probe"));
    EXPECT_EQ(location.m_Database, QStringLiteral("corvane"));
    EXPECT_EQ(location.m_Options, QStringLiteral("sslmode=require;application_name=desk1"));
    EXPECT_EQ(location.Describe(), QStringLiteral("postgresql://probe@db.example.test:6543/corvane"));

    for (const char* bad : {"postgresql://probe:secret@db.example.test/corvane",
                            "postgresql://db.example.test/corvane?password=secret"}) {
        EXPECT_FALSE(CHistoryLocation::Parse(QString::fromLatin1(bad), location, &error)) << bad;
        EXPECT_TRUE(error.contains(QStringLiteral("~/.pgpass"))) << Text(error);
        EXPECT_FALSE(error.contains(QStringLiteral("secret")) && !error.contains(QStringLiteral("://"))) << Text(error);
    }
    // A value that would smuggle in another connection option.
    EXPECT_FALSE(
        CHistoryLocation::Parse(QStringLiteral("postgresql://h/db?sslmode=require%20host%3Devil"), location, &error));
    EXPECT_FALSE(CHistoryLocation::Parse(QStringLiteral("postgresql://h/"), location, &error));
    EXPECT_FALSE(CHistoryLocation::Parse(QStringLiteral("mysql://h/db"), location, &error));

    ASSERT_TRUE(CHistoryLocation::Parse(QString(), location, &error));
    EXPECT_EQ(location.m_Kind, CHistoryLocation::eSqlite);
    EXPECT_TRUE(location.m_Path.endsWith(QStringLiteral("/history.sqlite"))) << Text(location.m_Path);
}

TEST(HistorySqlite, ANewDatabaseIsPrivateAndInWalMode)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data/corvane"));
    const CHistoryLocation location = At(folder + QStringLiteral("/history.sqlite"));
    CHistoryStore store;
    QString error;
    ASSERT_TRUE(store.Open(location, &error)) << Text(error);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const QString& made : {location.m_Path, folder, dir.filePath(QStringLiteral("data"))})
        EXPECT_EQ(QFileInfo(made).permissions() & others, QFileDevice::Permissions()) << Text(made);
    ASSERT_TRUE(store.Record({Ok(QStringLiteral("t"), 1000)}, &error)) << Text(error);
    EXPECT_EQ(AskSqlite(location.m_Path, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
}

TEST(HistorySqlite, DamagedOrUnreachableFilesAreRefusedWithWhereAndWhy)
{
    QTemporaryDir dir;
    CHistoryStore store;
    QString error;

    const QString garbage = dir.filePath(QStringLiteral("garbage.sqlite"));
    QByteArray bytes;
    std::mt19937 random(3);
    for (int i = 0; i < 8192; ++i)
        bytes.append(char(random()));
    WriteBytes(garbage, bytes);
    EXPECT_FALSE(store.Open(At(garbage), &error));
    EXPECT_TRUE(error.contains(garbage)) << Text(error);
    EXPECT_TRUE(error.contains(QStringLiteral("not a database"))) << Text(error);
    EXPECT_EQ(ReadBytes(garbage), bytes);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_FALSE(store.Record({Ok(QStringLiteral("t"), 1)}, &error));

    // A file where the folder should be: even root cannot write there.
    const QString blocker = dir.filePath(QStringLiteral("plain-file"));
    WriteBytes(blocker, "x");
    EXPECT_FALSE(store.Open(At(blocker + QStringLiteral("/sub/history.sqlite")), &error));
    EXPECT_TRUE(error.contains(blocker)) << Text(error);
    EXPECT_TRUE(error.contains(QStringLiteral("Not a directory"), Qt::CaseInsensitive)) << Text(error);

    EXPECT_FALSE(store.Open(At(dir.path()), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("is a folder"))) << Text(error);

    // Somebody else's SQLite database is not taken over.
    const QString foreign = dir.filePath(QStringLiteral("foreign.sqlite"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        db.setDatabaseName(foreign);
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE contacts (name TEXT)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
    const QByteArray foreignBytes = ReadBytes(foreign);
    EXPECT_FALSE(store.Open(At(foreign), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not a Corvane history"))) << Text(error);
    EXPECT_EQ(ReadBytes(foreign), foreignBytes);
}

TEST(HistorySqlite, ALockedDatabaseFailsTheBatchWholeAndTheNextOneGoesIn)
{
    QTemporaryDir dir;
    const CHistoryLocation location = At(dir.filePath(QStringLiteral("history.sqlite")));
    CHistoryStore store;
    store.SetBusyTimeoutMs(200);
    QString error;
    ASSERT_TRUE(store.Open(location, &error)) << Text(error);
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        other.setDatabaseName(location.m_Path);
        ASSERT_TRUE(other.open());
        QSqlQuery lock(other);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        EXPECT_FALSE(store.Record({Ok(QStringLiteral("t"), 1000), Ok(QStringLiteral("u"), 2000)}, &error));
        EXPECT_TRUE(error.contains(location.m_Path)) << Text(error);
        EXPECT_TRUE(error.contains(QStringLiteral("locked"))) << Text(error);
        ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    ASSERT_TRUE(store.Record({Ok(QStringLiteral("t"), 3000)}, &error)) << Text(error);
    const QList<CCheckResult> stored = store.GetResults(QString(), 0, 1LL << 62);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].m_StartMs, 3000);
    EXPECT_EQ(store.GetStatistics(QStringLiteral("t"), 0, 100000).m_Runs, 1);
}

// A writer killed at any moment leaves a sound database whose summaries agree with its rows.
TEST(HistorySqlite, AWriterKilledAtAnyMomentNeverDamagesTheDatabase)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    std::mt19937 random(11);
    int committed = 0;
    for (int round = 0; round < 6; ++round) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        writer.start(QStringLiteral(CORVANE_HISTORY_WRITER), {path});
        ASSERT_TRUE(writer.waitForStarted(10000));
        // At least one batch in, then the kill lands at a random point of a later one.
        ASSERT_TRUE(writer.waitForReadyRead(30000)) << writer.readAllStandardError().toStdString();
        QThread::msleep(std::uniform_int_distribution<int>(0, 400)(random));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(10000));
        const QByteArray out = writer.readAllStandardOutput();
        committed += int(out.count("committed"));
        EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit) << writer.readAllStandardError().toStdString();
    }
    EXPECT_GT(committed, 6);

    EXPECT_EQ(AskSqlite(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    // Every transaction is whole: hourly and daily summaries count the same runs, and the raw
    // rows since the retention horizon (an hour boundary) are the runs the hourly summaries
    // count there.
    const auto number = [&](const QString& sql) {
        return AskSqlite(path, sql).toLongLong();
    };
    for (int task = 1; task <= 3; ++task) {
        SCOPED_TRACE(task);
        const QString where = QStringLiteral(" WHERE task = %1").arg(task);
        const qint64 hourly
            = number(QStringLiteral("SELECT SUM(runs) FROM summaries") + where + QStringLiteral(" AND period = 1"));
        EXPECT_GT(hourly, 0);
        EXPECT_EQ(hourly % 96, 0); // 96 runs of each task per batch: 4 of its 100 are stopped
        EXPECT_EQ(
            number(QStringLiteral("SELECT SUM(runs) FROM summaries") + where + QStringLiteral(" AND period = 24")),
            hourly);
        const qint64 since
            = number(QStringLiteral("SELECT COALESCE(MAX(value), 0) FROM meta WHERE name = 'raw_since_ms'"));
        EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM results") + where
                         + QStringLiteral(" AND verdict <> 3 AND started_ms >= %1").arg(since)),
                  number(QStringLiteral("SELECT SUM(runs) FROM summaries") + where
                         + QStringLiteral(" AND period = 1 AND start_ms >= %1").arg(since)));
        EXPECT_EQ(number(QStringLiteral("SELECT COUNT(*) FROM broken_links") + where),
                  number(QStringLiteral("SELECT SUM(links) FROM results") + where));
    }
    CHistoryStore store;
    QString error;
    EXPECT_TRUE(store.Open(At(path), &error)) << Text(error);
    EXPECT_TRUE(store.GetStatus(QStringLiteral("writer-task-2")).m_LastResult);
}

// A full disk: a small file system of its own (a tmpfs in a private mount namespace) that the
// writer fills until a batch fails; it must say so, with the file, and end normally.
TEST(HistorySqlite, AFullDiskFailsTheBatchWithAMessage)
{
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const QString path = mountPoint + QStringLiteral("/history.sqlite");
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "cannot make a mount namespace here (needs root or user namespaces)";
    QProcess writer;
    writer.start(
        QStringLiteral("unshare"),
        {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("mount -t tmpfs -o size=768k corvane-full \"$1\" && exec \"$2\" \"$1/history.sqlite\""),
         QStringLiteral("sh"), mountPoint, QStringLiteral(CORVANE_HISTORY_WRITER)});
    ASSERT_TRUE(writer.waitForFinished(120000));
    const QString errors = QString::fromLocal8Bit(writer.readAllStandardError());
    if (errors.contains(QStringLiteral("mount:")))
        GTEST_SKIP() << "cannot mount a tmpfs here: " << Text(errors);
    EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(writer.exitCode(), 1) << Text(errors);
    EXPECT_TRUE(errors.contains(path)) << Text(errors);
    EXPECT_TRUE(errors.contains(QStringLiteral("full"))) << Text(errors);
    EXPECT_TRUE(writer.readAllStandardOutput().contains("committed 1\n"));
}

TEST(HistoryPostgres, AServerRestartUnderAnOpenStoreIsNoticedAndOpenWorksAgain)
{
    QString whyNot;
    CPostgresTestServer* server = CPostgresTestServer::Shared(&whyNot);
    if (!server)
        GTEST_SKIP() << "no PostgreSQL server for the test: " << Text(whyNot);
    const QString uri = server->CreateDatabase();
    ASSERT_FALSE(uri.isEmpty()) << Text(server->Error());
    const CHistoryLocation location = At(uri);
    CHistoryStore store;
    QString error;
    ASSERT_TRUE(store.Open(location, &error)) << Text(error);
    ASSERT_TRUE(store.Record({Ok(QStringLiteral("t"), 1000)}, &error)) << Text(error);
    EXPECT_TRUE(store.IsAlive());

    ASSERT_TRUE(server->Restart()) << Text(server->Error());
    EXPECT_FALSE(store.IsAlive());
    EXPECT_FALSE(store.Record({Ok(QStringLiteral("t"), 2000)}, &error));
    EXPECT_TRUE(error.contains(location.Describe())) << Text(error);

    store.Close();
    ASSERT_TRUE(store.Open(location, &error)) << Text(error);
    EXPECT_TRUE(store.IsAlive());
    ASSERT_TRUE(store.Record({Ok(QStringLiteral("t"), 3000)}, &error)) << Text(error);
    const QList<CCheckResult> stored = store.GetResults(QStringLiteral("t"), 0, 100000);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].m_StartMs, 1000);
    EXPECT_EQ(stored[1].m_StartMs, 3000);
}

TEST(HistoryPostgres, AServerThatIsNotThereIsNamedInTheMessage)
{
    // A loopback port with nothing behind it: refused at once.
    const CHistoryLocation location = At(QStringLiteral("postgresql://corvane@127.0.0.1:9/history"));
    CHistoryStore store;
    QString error;
    EXPECT_FALSE(store.Open(location, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("postgresql://corvane@127.0.0.1:9/history"))) << Text(error);
    EXPECT_FALSE(store.IsAlive());
}

} // namespace
