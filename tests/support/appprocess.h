#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Starts the real program for a test: offscreen, with the test's own user
// folders, and only inside a private network namespace, so that it can never
// join the discovery group or announce itself on the machine's network.
//
// Linking this helper moves the test process into a namespace of its own
// before main() (PrivateNetwork::enter(), while the process has one thread),
// so a test that uses it cannot forget to. start() checks again from the
// calling thread, whose namespace the program inherits, and refuses with the
// reason when that thread could reach another network. Tests on the same
// machine can then all use the discovery port at once.
class AppProcess
{
public:
    // Why this process could not make its private network namespace; empty
    // when it has one. Tests skip when they cannot have one.
    static QString networkProblem();

    // The program of this build tree.
    AppProcess();
    // Another program to start the same guarded way.
    explicit AppProcess(QString program);
    // Kills the program if it still runs.
    ~AppProcess();

    AppProcess(const AppProcess &) = delete;
    AppProcess &operator=(const AppProcess &) = delete;

    // Added to this process's environment for the program.
    void setEnvironmentValue(const QString &name, const QString &value);

    // False, with errorString() saying why, when the calling thread is not in
    // a private network namespace or the program does not start.
    bool start(const QStringList &arguments = {});
    QString errorString() const { return m_error; }

    QProcess &process() { return m_process; }

private:
    QString m_program;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QString m_error;
};
