#pragma once

#include <QApplication>

namespace zembo {

// The program's application object. Zembo's own state lives in AppDelegate.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int &argc, char **argv);
};

} // namespace zembo
