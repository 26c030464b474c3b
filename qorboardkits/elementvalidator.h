#pragma once
// Filters of the quadtree's query results. Every tree owns one validator; the
// view sets its flags and sets before each query and the tree asks it about
// each item that passed the geometric test.
#include <QFlags>
#include <QSet>

#include <memory>

#include "qorboardkits/QorBoardKitsGlobal.h"

template <typename T>
class NodeElement;
class ZRMWhiteboardElement;

template <typename T>
class ElementValidator {
 public:
  ElementValidator() = default;
  ElementValidator(const ElementValidator&) = default;
  ElementValidator& operator=(const ElementValidator&) = default;
  virtual ~ElementValidator() = default;
  // The base validator accepts every item.
  virtual bool elementCheck(const std::shared_ptr<NodeElement<T>>& item) const {
    static_cast<void>(item);
    return true;
  }
};

// Status and type filter for whiteboard elements. A test whose set is empty
// rejects every item in include mode and accepts every item in exclude mode.
// Not locked: configured and used by one thread (the view's).
class QORBOARDKITS_EXPORT WbElementValidator : public ElementValidator<ZRMWhiteboardElement> {
 public:
  enum CheckFlag {
    StatusCheck = 0x1,
    TypeCheck = 0x2,
  };
  Q_DECLARE_FLAGS(CheckFlags, CheckFlag)

  WbElementValidator() = default;
  WbElementValidator(const WbElementValidator&) = default;
  WbElementValidator& operator=(const WbElementValidator&) = default;
  ~WbElementValidator() override = default;

  CheckFlags checkFlags() const { return flags_; }
  void setCheckFlags(CheckFlags flags) { flags_ = flags; }
  void setCheckFlag(CheckFlag flag, bool on) { flags_.setFlag(flag, on); }

  void setCheckStatus(int status, bool add);
  void setCheckType(int type, bool add);
  void setCheckStatuses(const QSet<int>& set) { statuses_ = set; }
  void setCheckTypes(const QSet<int>& set) { types_ = set; }
  void clearCheckStatus() { statuses_.clear(); }
  void clearCheckType() { types_.clear(); }
  // Set membership only (the exclude mode is not applied).
  bool checkStatus(int status) const { return statuses_.contains(status); }
  bool checkType(int type) const { return types_.contains(type); }

  bool isStatusExcludeMode() const { return statusExclude_; }
  void setStatusExcludeMode(bool on) { statusExclude_ = on; }
  bool isTypeExcludeMode() const { return typeExclude_; }
  void setTypeExcludeMode(bool on) { typeExclude_ = on; }

  bool elementCheck(const std::shared_ptr<NodeElement<ZRMWhiteboardElement>>& item) const override;

 private:
  CheckFlags flags_ = StatusCheck;
  bool statusExclude_ = false;
  QSet<int> statuses_;
  bool typeExclude_ = false;
  QSet<int> types_;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(WbElementValidator::CheckFlags)
