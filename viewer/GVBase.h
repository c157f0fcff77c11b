#ifndef QVOREX_GVBASE_H
#define QVOREX_GVBASE_H

#include <QDir>
#include <QFrame>
#include <QString>

class RawImg;

// The image viewer window. (Thin stand-in: the viewer library replaces it.)
class GVBase : public QFrame
{
    Q_OBJECT

public:
    explicit GVBase(QWidget *parent = nullptr);
    ~GVBase() override;

    void setImage(RawImg *raw);
    void setDataDir(const QDir &dir);
    QString dataDir() const;
    double currentValue() const;

public slots:
    void showFileSelect(bool f);

signals:
    void Log(QString msg);
    void doSweep();

private:
    QString dir;
};

#endif
