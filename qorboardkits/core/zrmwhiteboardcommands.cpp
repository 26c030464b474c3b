// Commands received over the data channel (or applied locally by the client
// board): dispatch, create, edit and erase.
#include <algorithm>
#include <exception>

#include "platform/log4z/log4z.h"
#include "qorboardkits/core/wbjson.h"
#include "qorboardkits/core/zrmwhiteboard.h"

using nlohmann::json;

namespace {

// A list item: an object with numeric "eid" and "euid"; anything else is a
// malformed command (thrown, caught in receiveCommand).
void itemIds(const json& item, int32_t& eid, int64_t& euid) {
  if (!item.is_object()) throw wbjson::BadValue("list item is not an object");
  const auto e = item.find("eid");
  const auto u = item.find("euid");
  if (e == item.end() || !e->is_number()) throw wbjson::BadValue("list item without a number \"eid\"");
  if (u == item.end() || !u->is_number()) throw wbjson::BadValue("list item without a number \"euid\"");
  eid = wbjson::toInt32(*e, "eid");
  euid = wbjson::toInt64(*u, "euid");
}

const json* arrayAt(const json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find(key);
  return it != body.end() && it->is_array() ? &*it : nullptr;
}


}  // namespace

void ZRMWhiteboard::receiveCommand(std::shared_ptr<ZRMWhiteboardCommand> command) {
  if (!command) return;
  LOGFMTI("receive cmd, type %d", command->c);
  WbLocalMsgPtr message;
  try {
    switch (command->c) {
      case CmdCreate:
        if (command->et != ElementLaser && !senderAllowed(*command)) return;
        message = createElementWithCommand(command);
        break;
      case CmdEdit:
        if (!senderAllowed(*command)) return;
        message = editElementWithCommand(command);
        break;
      case CmdErase:
        if (!senderAllowed(*command)) return;
        message = eraseElementWithCommand(command);
        break;
      case CmdGroupPack:
        if (!senderAllowed(*command)) return;
        message = syncGroupElements(command);
        break;
      case CmdScroll:
        message = std::make_shared<WbLocalMsg>();
        message->command = command;
        break;
      case CmdSyncRequest:
        LOGFMTI("wb sync data processSyncRequest:%s\n", command->toString().c_str());
        message = processSyncRequest(command);
        break;
      case CmdSyncReply:
        message = processSyncReply(command);
        break;
      default:
        message = unhandledCommand(command);
        break;
    }
  } catch (const std::exception& e) {
    LOGFMTE("wb command dropped, type %d from %lld: %s", command->c, static_cast<long long>(command->uid), e.what());
    return;
  } catch (...) {
    LOGFMTE("wb command dropped, type %d from %lld", command->c, static_cast<long long>(command->uid));
    return;
  }
  if (message) postProcess(message);
}

WbLocalMsgPtr ZRMWhiteboard::createElementWithCommand(ZRMWhiteboardCommandPtr command) {
  auto message = std::make_shared<WbLocalMsg>();
  message->command = command;
  if (command->et == ElementLaser) {
    ZRMWhiteboardElement::Bytes floats;
    ZRMWhiteboardElement::decodeWirePoints(command->payload, floats);
    command->payload.swap(floats);
    return message;
  }
  const json& body = command->body;
  if (!body.is_object()) {
    LOGFMTE("fail to create new element, json is not a obj.");
    return nullptr;
  }
  // Every key is read (and checked) before the board changes.
  const auto optInt = [&](const char* key, bool& present) -> int32_t {
    const auto it = body.find(key);
    present = it != body.end();
    if (!present) return 0;
    if (!it->is_number()) throw wbjson::BadValue(std::string("create key \"") + key + "\" is not a number");
    return wbjson::toInt32(*it, key);
  };
  bool hasRx, hasRy, hasRw, hasRh, hasOx, hasOy, hasSize, hasColor, hasPattern;
  const int32_t nrx = optInt("rx", hasRx), nry = optInt("ry", hasRy), nrw = optInt("rw", hasRw),
                nrh = optInt("rh", hasRh);
  const int32_t nox = optInt("ox", hasOx), noy = optInt("oy", hasOy);
  const int32_t nsize = optInt("size", hasSize), ncolor = optInt("color", hasColor),
                npattern = optInt("pattern", hasPattern);

  ZRMWhiteboardElementPtr element;
  {
    std::shared_lock<std::shared_mutex> g(indexLock_);
    element = findElementPrivate(command->eid, command->uid);
  }
  const bool isNew = !element;
  if (element) {
    const int32_t status = command->eoe == -1 ? StatusRemoved : command->eoe == 1 ? StatusNormal : StatusDrawing;
    if (command->eoe == -1) {
      delElement(element);
      message->tertiaryElements.push_back(element);
    } else {
      auto l = element->lock();
      element->status = status;
      message->secondaryElements.push_back(element);
    }
  } else {
    element = addElement(command->uid, command->eid);
    if (!element) {
      LOGFMTE("fail to create new element from others.");
      return nullptr;
    }
    {
      auto l = element->lock();
      element->type = command->et;
      element->eid = command->eid;
      element->uid = command->uid;
      element->wbid = wbid;
      element->ts = command->ts;
      element->status = command->eoe == 1 ? StatusNormal : StatusDrawing;
    }
    if (command->eoe == -1) {
      delElement(element);
      message->tertiaryElements.push_back(element);
    } else {
      message->primaryElements.push_back(element);
    }
  }

  auto l = element->lock();
  if (element->type != command->et) LOGFMTW("Issue! element and command have different type.");
  if (isNew || element->type != ElementDoodle) {
    if (hasRx) element->rx = nrx;
    if (hasRy) element->ry = nry;
    if (hasRw) element->rw = nrw;
    if (hasRh) element->rh = nrh;
  } else {
    // A doodle grows: its rect becomes the union of the old and the new one.
    int64_t x = element->rx, y = element->ry, w = element->rw, h = element->rh;
    const int64_t nx = nrx, ny = nry, nw = nrw, nh = nrh;
    if (nx < x) {
      w += x - nx;
      x = nx;
    }
    if (ny < y) {
      h += y - ny;
      y = ny;
    }
    if (x + w < nx + nw) w = nx + nw - x;
    if (y + h < ny + nh) h = ny + nh - y;
    const auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    element->rx = clamp32(x);
    element->ry = clamp32(y);
    element->rw = clamp32(w);
    element->rh = clamp32(h);
  }
  if (hasOx) element->ox = nox;
  if (hasOy) element->oy = noy;
  if (hasSize) element->size = nsize;
  if (hasColor) element->color = static_cast<uint32_t>(ncolor);
  if (hasPattern) element->pattern = npattern;
  LOGFMTI("New Element Creating. uid: %lld, eid: %d, etype: %d, size: %d, color: %d, ctype: %d, eoe: %d",
          static_cast<long long>(element->uid), element->eid, element->type, element->size,
          static_cast<int32_t>(element->color), command->et, command->eoe);

  const int32_t type = element->type;
  if (type == ElementDoodle) {
    ZRMWhiteboardElement::decodeWirePoints(command->payload, element->increData);
    // Whole points only: half a point would make the stored points unsendable.
    element->increData.resize(element->increData.size() / 8 * 8);
    command->payload = element->increData;
    element->data.insert(element->data.end(), element->increData.begin(), element->increData.end());
    element->increData.clear();
  } else if (type == ElementLine || isBoxShapeType(type)) {
    if (command->payload.size() >= 8) {
      ZRMWhiteboardElement::decodeWirePoints(command->payload, element->increData);
      const size_t n = wbpoints::count(element->increData);
      float fx, fy, lx, ly;
      wbpoints::at(element->increData, 0, fx, fy);
      wbpoints::at(element->increData, n - 1, lx, ly);
      // A shape keeps its first point and its latest one: an element that
      // already has its first point takes only the payload's last (a merged
      // increment may carry a middle point before it).
      if (element->data.size() < 8) {
        element->data.clear();
        wbpoints::append(element->data, fx, fy);
        if (n >= 2) wbpoints::append(element->data, lx, ly);
      } else {
        element->data.resize(8);
        wbpoints::append(element->data, lx, ly);
      }
      element->increData.clear();
    }
  } else if (type == ElementImage || type == ElementText) {
    element->data = command->payload;
  }
  return message;
}

WbLocalMsgPtr ZRMWhiteboard::editElementWithCommand(ZRMWhiteboardCommandPtr command) {
  const json& body = command->body;
  if (!body.is_object()) return nullptr;
  const auto touchIt = body.find("touch");
  if (touchIt == body.end() || !touchIt->is_string()) return nullptr;
  const std::string touch = touchIt->get<std::string>();
  const auto lookUp = [&](const json& item) {
    int32_t eid;
    int64_t euid;
    itemIds(item, eid, euid);
    std::shared_lock<std::shared_mutex> g(indexLock_);
    return findElementPrivate(eid, itemUid(*command, euid));
  };

  if (touch == "began") {
    auto message = std::make_shared<WbLocalMsg>();
    message->command = command;
    if (const json* sel = arrayAt(body, "selected")) {
      for (const auto& item : *sel) {
        if (auto e = lookUp(item)) {
          appendPeerSelectedElement(e, command->uid);
          message->primaryElements.push_back(e);
        }
      }
    }
    if (const json* unsel = arrayAt(body, "unselected")) {
      for (const auto& item : *unsel) {
        if (auto e = lookUp(item)) {
          releaseSelectedElement(e);
          bringElementToFront(e);
          message->secondaryElements.push_back(e);
        }
      }
    }
    return message;
  }
  if (touch == "move") {
    auto message = std::make_shared<WbLocalMsg>();
    message->command = command;
    const json* moved = arrayAt(body, "moved");
    if (!moved) return message;
    for (const auto& item : *moved) {
      auto e = lookUp(item);
      if (!e) continue;
      bool normal;
      {
        auto l = e->lock();
        for (const auto& [key, field] : {std::pair<const char*, int32_t*>{"ox", &e->ox}, {"oy", &e->oy},
                                         {"rx", &e->rx}, {"ry", &e->ry}, {"rw", &e->rw}, {"rh", &e->rh}}) {
          const auto it = item.find(key);
          int32_t v;
          if (it != item.end() && wbjson::floatUnits(*it, v)) *field = v;
        }
        const auto textIt = item.find("text");
        const bool text = textIt != item.end() && textIt->is_boolean() && textIt->get<bool>();
        const json& style = text ? body : item;
        if (text) e->data = command->payload;
        int32_t v;
        const auto sizeIt = style.find("size");
        if (sizeIt != style.end() && wbjson::integerOnly(*sizeIt, v)) e->size = v;
        const auto colorIt = style.find("color");
        if (colorIt != style.end() && wbjson::integerOnly(*colorIt, v)) e->color = static_cast<uint32_t>(v);
        normal = e->status == StatusNormal;
      }
      message->primaryElements.push_back(e);
      if (normal) {
        appendPeerSelectedElement(e, command->uid);
        message->secondaryElements.push_back(e);
      }
    }
    return message;
  }
  if (touch == "end" || touch == "cancel") {
    auto message = std::make_shared<WbLocalMsg>();
    message->command = command;
    if (const json* unsel = arrayAt(body, "unselected")) {
      for (const auto& item : *unsel) {
        if (auto e = lookUp(item)) {
          releaseSelectedElement(e);
          bringElementToFront(e);
          message->primaryElements.push_back(e);
        }
      }
    }
    return message;
  }
  return nullptr;
}

WbLocalMsgPtr ZRMWhiteboard::eraseElementWithCommand(ZRMWhiteboardCommandPtr command) {
  auto message = std::make_shared<WbLocalMsg>();
  message->command = command;
  const json* eids = arrayAt(command->body, "eids");
  if (!eids) return message;
  for (const auto& item : *eids) {
    int32_t eid;
    int64_t euid;
    itemIds(item, eid, euid);
    ZRMWhiteboardElementPtr e;
    {
      std::shared_lock<std::shared_mutex> g(indexLock_);
      e = findElementPrivate(eid, itemUid(*command, euid));
    }
    if (!e) continue;
    delElement(e);
    message->primaryElements.push_back(e);
  }
  LOGFMTI("erase cmd recieved, require %d elements erased.", static_cast<int>(eids->size()));
  return message;
}
