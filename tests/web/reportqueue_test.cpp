// The queue of report runs with a stand-in for the batch front end that holds each run until
// the test lets it go: at most the set number run, the others wait in order, a cancelled run
// (waiting or running) ends without an answer, and the queue's end ends every run.
#include "reportqueue.h"
#include "metrics.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the event loop until `done` holds; false when it did not within a minute.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class ReportQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_pids = m_dir.filePath(QStringLiteral("pids"));
        m_gate = m_dir.filePath(QStringLiteral("gate"));
        ASSERT_EQ(::mkfifo(m_gate.toLocal8Bit().constData(), 0600), 0);
        m_program = m_dir.filePath(QStringLiteral("batch.sh"));
        QFile script(m_program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Writes its pid, waits for a line on the gate, then saves a file of one byte.
        script.write(
            "#!/bin/sh\n"
            "for a in \"$@\"; do case $a in --output=*) out=${a#--output=};; esac; done\n"
            "echo $$ >> '" +
            m_pids.toLocal8Bit() +
            "'\n"
            "read line < '" +
            m_gate.toLocal8Bit() +
            "'\n"
            "printf x > \"$out\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_settings = m_dir.filePath(QStringLiteral("web.ini"));
        QFile settings(m_settings);
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[Environment]\nWebURL=127.0.0.1\n");
    }

    QList<qint64> pids() const {
        QFile file(m_pids);
        QList<qint64> found;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.trimmed().isEmpty()) {
                    found.append(line.trimmed().toLongLong());
                }
            }
        }
        return found;
    }

    // Lets one run that waits on the gate go on.
    void openGate() const {
        QFile gate(m_gate);
        ASSERT_TRUE(gate.open(QIODevice::WriteOnly));
        gate.write("go\n");
    }

    static bool alive(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

    QTemporaryDir m_dir;
    QString m_pids;
    QString m_gate;
    QString m_program;
    QString m_settings;
    web::Metrics m_metrics;
};

TEST_F(ReportQueueTest, RunsAtMostTheSetNumberInOrderAndCancelsWaitingAndRunningRuns) {
    web::ReportQueue queue(m_program, m_settings, 1, m_metrics);
    std::vector<web::RunResult> answers;
    const auto submit = [&] {
        web::ReportChoice choice;
        choice.format = QStringLiteral("csv");
        return queue.submit(choice, QStringLiteral("ana"),
                            [&answers](const web::RunResult& r) { answers.push_back(r); });
    };
    const quint64 first = submit();
    const quint64 second = submit();
    const quint64 third = submit();
    ASSERT_TRUE(waitFor([&] { return pids().size() == 1; }));
    EXPECT_EQ(queue.position(first), 0);
    EXPECT_EQ(queue.position(second), 1);
    EXPECT_EQ(queue.position(third), 2);
    EXPECT_NE(m_metrics.text().indexOf("pla90100_web_reports_running 1\n"), -1);
    EXPECT_NE(m_metrics.text().indexOf("pla90100_web_reports_queued 2\n"), -1);

    // A waiting run given up: the one behind it moves up, and it never answers.
    queue.cancel(second);
    EXPECT_FALSE(queue.position(second).has_value());
    EXPECT_EQ(queue.position(third), 1);

    // The running one saves: its answer carries the file, and the next run starts.
    openGate();
    ASSERT_TRUE(waitFor([&] { return answers.size() == 1 && pids().size() == 2; }));
    EXPECT_EQ(answers.front().outcome, web::RunResult::Outcome::Saved);
    EXPECT_EQ(answers.front().file, "x");
    EXPECT_EQ(queue.position(third), 0);

    // A running run given up: its process ends, and it never answers.
    const qint64 running = pids().constLast();
    queue.cancel(third);
    EXPECT_FALSE(alive(running));
    EXPECT_EQ(queue.running(), 0);
    EXPECT_EQ(queue.waiting(), 0);
    EXPECT_NE(m_metrics.text().indexOf("pla90100_web_reports_running 0\n"), -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.size(), 1U);
}

TEST_F(ReportQueueTest, TheQueuesEndEndsEveryRun) {
    qint64 running = 0;
    {
        web::ReportQueue queue(m_program, m_settings, 2, m_metrics);
        bool answered = false;
        queue.submit(web::ReportChoice{}, QStringLiteral("ana"),
                     [&answered](const web::RunResult&) { answered = true; });
        ASSERT_TRUE(waitFor([&] { return pids().size() == 1; }));
        running = pids().constFirst();
        EXPECT_TRUE(alive(running));
        EXPECT_FALSE(answered);
    }
    EXPECT_FALSE(alive(running));
}

}  // namespace
