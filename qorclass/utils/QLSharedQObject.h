#pragma once
// A QObject that the library's threads hold too (a delegate, a receiver of
// its callbacks): whichever thread lets go last, the object is destroyed on
// the thread it lives in. Its timers and children belong to that thread;
// destroyed on another, its running timers stay registered and fire at
// freed memory.
//
//   auto vm = qlShareQObject(new ClassViewModel);
//   callManager->addDelegate(vm);
#include <QObject>
#include <QThread>
#include <memory>

template <class T>
std::shared_ptr<T> qlShareQObject(T* object) {
  return std::shared_ptr<T>(object, [](T* o) {
    if (o->thread() == QThread::currentThread()) {
      delete o;
    } else {
      o->deleteLater();
    }
  });
}
