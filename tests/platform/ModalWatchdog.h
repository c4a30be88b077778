// Ends a modal run that a test's action failed to end, so a broken step never hangs the suite.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

class ModalWatchdog {
public:
    ModalWatchdog() {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            while (QWidget* modal = QApplication::activeModalWidget()) {
                fired = true;
                static_cast<QDialog*>(modal)->done(-77);
            }
        });
        m_timer.start(10'000);
    }
    bool fired = false;

private:
    QTimer m_timer;
};
