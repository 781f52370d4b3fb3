#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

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
