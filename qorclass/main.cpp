// Program entry: the application object, its start-up, the event loop and
// the shutdown.
#include "qorclass/QLApplication.h"

int main(int argc, char* argv[]) {
  QLApplication app(argc, argv);
  app.startup(0, QString());
  QApplication::exec();
  if (app.started()) app.shutdown();
  return 0;
}
