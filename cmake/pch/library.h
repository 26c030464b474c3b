// Precompiled for the library's sources: the standard headers and the
// Boost.Asio, Boost.Signals2 and JSON headers most of them reach through the
// project's own headers. Only system and third-party headers belong here;
// a project header would rebuild every source each time it changes.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>
