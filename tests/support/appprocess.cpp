/*
 * Runs a program as a child process for a test and refuses to launch it outside a private network
 * namespace. The namespace is entered during static initialization, and the outcome is kept in one
 * constant that networkProblem() and start() read. Environment values gather in a member until
 * start() hands them to the process.
 */
#include "appprocess.h"

#include "privatenetwork.h"
#include "testenvironment.h"

namespace {

// Before main(): entering a namespace as an unprivileged user works only
// while the process has one thread.
const QString enteredProblem = PrivateNetwork::enter();

} // namespace

QString AppProcess::networkProblem()
{
    return enteredProblem;
}

AppProcess::AppProcess()
    : AppProcess(TestEnvironment::binaryDir() + QStringLiteral("/src/app/pelicandrop"))
{
}

AppProcess::AppProcess(QString program)
    : m_program(std::move(program))
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    // Set first, so a test can still replace it through setEnvironmentValue().
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), TestEnvironment::offscreenPlatform());
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
}

AppProcess::~AppProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Waits after the kill so that the child is reaped before QProcess is destroyed.
        m_process.kill();
        m_process.waitForFinished(30000);
    }
}

void AppProcess::setEnvironmentValue(const QString &name, const QString &value)
{
    m_environment.insert(name, value);
}

bool AppProcess::start(const QStringList &arguments)
{
    if (!enteredProblem.isEmpty()) {
        m_error = QStringLiteral("refusing to start ") + m_program +
                  QStringLiteral(": no private network namespace could be made: ") + enteredProblem;
        return false;
    }
    if (const QString problem = PrivateNetwork::whyNotInside(); !problem.isEmpty()) {
        m_error = QStringLiteral("refusing to start ") + m_program +
                  QStringLiteral(" where it could reach the machine's network: ") + problem;
        return false;
    }
    // Values set after this point reach only a later start().
    m_process.setProcessEnvironment(m_environment);
    m_process.start(m_program, arguments);
    if (!m_process.waitForStarted()) {
        m_error = m_process.errorString();
        return false;
    }
    m_error.clear();
    return true;
}
