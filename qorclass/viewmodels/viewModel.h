#pragma once
// Common QObject base of the client's view models; it adds nothing.
#include <QObject>

class viewModel : public QObject {
  Q_OBJECT
 public:
  explicit viewModel(QObject* parent = nullptr) : QObject(parent) {}
};
