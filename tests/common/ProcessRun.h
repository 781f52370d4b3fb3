#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "Waits.h"

// What a finished program gave: its exit status (-1 when it did not end
// normally within the wait) and what it wrote.
struct TProcessRun {
    int Status = -1;
    QByteArray Out;
    QByteArray Err;

    QString OutText() const { return QString::fromLocal8Bit(Out); }
    QString ErrText() const { return QString::fromLocal8Bit(Err); }
};

// Waits for a started process to end; one that hangs is killed.
inline TProcessRun FinishRun(QProcess& process) {
    TProcessRun run;
    if (!process.waitForFinished(2 * ProgramWaitMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.Status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = process.readAllStandardOutput();
    run.Err = process.readAllStandardError();
    return run;
}

// Runs a program to its end.
inline TProcessRun Run(const QString& program, const QStringList& args,
                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    return FinishRun(process);
}

// The run path entries of an ELF file, in order, as readelf reads them;
// {"readelf failed"} when it cannot.
inline QStringList RunPaths(const QString& file) {
    const TProcessRun readelf = Run(QStringLiteral("readelf"), {"-d", file});
    if (readelf.Status != 0)
        return {QStringLiteral("readelf failed")};
    QStringList found;
    static const QRegularExpression path(R"(\((?:RPATH|RUNPATH)\)\s+Library r\w*path: \[(.*)\])");
    for (auto it = path.globalMatch(readelf.OutText()); it.hasNext();)
        found << it.next().captured(1).split(':');
    return found;
}
