#ifndef E2E_CHILDPROCESS_H
#define E2E_CHILDPROCESS_H

#include <QProcess>

// A process that does not outlive the test: on Linux the kernel kills it when the test process
// dies, so a crashed or killed test leaves no server running on the machine.
class ChildProcess : public QProcess
{
protected:
    void setupChildProcess() override;
};

#endif
