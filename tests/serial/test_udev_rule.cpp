// The udev rule that opens the stick to its user, evaluated against the sysfs fixture trees of
// the discovery tests the way udev evaluates it: own keys against the tty, parent keys (ATTRS,
// DRIVERS) against the tty and each device above it, all parent keys of one rule against the
// same device. A rule that mixes the driver (on the USB serial port) with the ids (on the USB
// device) in one line never matches a real stick; this evaluator catches that.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Key {
  std::string name;  // ACTION, SUBSYSTEM, ATTRS, ENV, ...
  std::string attr;  // the part in braces, e.g. idVendor
  std::string op;    // ==, !=, =, +=
  std::string value;
};
using Rule = std::vector<Key>;

// The rule file's lines, with continuations joined and comments dropped, split into keys.
std::vector<Rule> parse_rules(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> lines;
  std::string line, pending;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    lines.push_back(pending + line);
    pending.clear();
  }
  static const std::regex key_re(
      R"re(\s*([A-Z_]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|:=|=)\s*"([^"]*)"\s*(,|$))re");
  std::vector<Rule> rules;
  for (const std::string& l : lines) {
    const size_t first = l.find_first_not_of(" \t");
    if (first == std::string::npos || l[first] == '#') continue;
    Rule rule;
    auto begin = l.cbegin() + static_cast<std::ptrdiff_t>(first);
    std::smatch m;
    while (begin != l.cend() &&
           std::regex_search(begin, l.cend(), m, key_re, std::regex_constants::match_continuous)) {
      rule.push_back({m[1], m[2], m[3], m[4]});
      begin = m[0].second;
    }
    EXPECT_TRUE(begin == l.cend()) << "cannot parse: " << l;
    rules.push_back(rule);
  }
  return rules;
}

struct Outcome {
  std::set<std::string> symlinks, tags;
  std::string group, mode;
};

bool glob(const std::string& pattern, const std::string& text) {
  return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

std::optional<std::string> attribute(const fs::path& dir, const std::string& name) {
  std::ifstream in(dir / name);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string driver_of(const fs::path& dir) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(dir / "driver", ec);
  return ec ? std::string() : target.filename().string();
}

bool is_parent_key(const Key& k) { return k.name == "ATTRS" || k.name == "DRIVERS"; }

// Whether one device carries every parent key of the rule.
bool parent_keys_match(const Rule& rule, const fs::path& dir) {
  for (const Key& k : rule) {
    if (!is_parent_key(k)) continue;
    const std::optional<std::string> v =
        k.name == "DRIVERS" ? std::optional(driver_of(dir)) : attribute(dir, k.attr);
    const bool equal = v && glob(k.value, *v);
    if ((k.op == "==") != equal) return false;
  }
  return true;
}

// Runs the rules for one tty of a fixture tree, as udev does for an event with this action.
Outcome run_rules(const std::vector<Rule>& rules, const fs::path& sysfs, const std::string& tty,
                  const std::string& action) {
  const fs::path device = fs::canonical(sysfs / "class" / "tty" / tty);
  const fs::path top = fs::canonical(sysfs);
  std::map<std::string, std::string> env;
  Outcome out;
  std::string goto_label;
  for (const Rule& rule : rules) {
    if (!goto_label.empty()) {
      if (rule.size() == 1 && rule[0].name == "LABEL" && rule[0].value == goto_label)
        goto_label.clear();
      continue;
    }
    bool match = true;
    bool has_parent_keys = false;
    for (const Key& k : rule) {
      std::optional<std::string> own;
      if (k.name == "ACTION")
        own = action;
      else if (k.name == "SUBSYSTEM")
        own = "tty";
      else if (k.name == "KERNEL")
        own = tty;
      else if (k.name == "ENV" && (k.op == "==" || k.op == "!="))
        own = env[k.attr];
      else if (is_parent_key(k))
        has_parent_keys = true;
      else if (k.op == "==" || k.op == "!=")
        ADD_FAILURE() << "key not understood: " << k.name;
      if (own && (k.op == "==") != glob(k.value, *own)) match = false;
    }
    if (match && has_parent_keys) {
      bool found = false;
      for (fs::path dir = device; !found; dir = dir.parent_path()) {
        found = parent_keys_match(rule, dir);
        if (dir == top || dir == dir.parent_path()) break;
      }
      match = found;
    }
    if (!match) continue;
    for (const Key& k : rule) {
      if (k.name == "ENV" && k.op == "=")
        env[k.attr] = k.value;
      else if (k.name == "GROUP")
        out.group = k.value;
      else if (k.name == "MODE")
        out.mode = k.value;
      else if (k.name == "TAG" && k.op == "+=")
        out.tags.insert(k.value);
      else if (k.name == "SYMLINK" && k.op == "+=")
        out.symlinks.insert(k.value);
      else if (k.name == "GOTO")
        goto_label = k.value;
    }
  }
  return out;
}

const std::string kFixtures = QV_SYSFS_FIXTURES;
const std::string kRule = QV_UDEV_RULE;

TEST(UdevRule, OpensTheStickAndOnlyTheStick) {
  const std::vector<Rule> rules = parse_rules(kRule);
  ASSERT_FALSE(rules.empty());
  const struct {
    const char* tree;
    const char* tty;
    bool stick;
  } cases[] = {
      {"one_ftdi", "ttyUSB0", true},
      {"one_ftdi", "ttyS0", false},
      {"one_ftdi", "tty0", false},
      {"one_ftdi", "console", false},
      {"two_sticks", "ttyUSB0", true},
      {"two_sticks", "ttyUSB1", true},
      {"two_sticks", "ttyACM0", false},
      {"mixed", "ttyUSB85", true},
      {"mixed", "ttyUSB1", false},
      {"mixed", "ttyS3", false},
      {"shared_number", "ttyUSB0", true},
      {"shared_number", "ttyACM0", false},
      {"shared_number", "ttyXRUSB0", false},
      // another FTDI product, and the stick's ids on another driver
      {"near_misses", "ttyUSB3", false},
      {"near_misses", "ttyUSB4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tree) + "/" + c.tty);
    const Outcome o = run_rules(rules, kFixtures + "/" + c.tree, c.tty, "add");
    if (c.stick) {
      EXPECT_EQ(o.symlinks, std::set<std::string>{"qorvemo-stick"});
      EXPECT_EQ(o.tags, std::set<std::string>{"uaccess"});
      EXPECT_EQ(o.group, "dialout");
      EXPECT_EQ(o.mode, "0660");
    } else {
      EXPECT_TRUE(o.symlinks.empty());
      EXPECT_TRUE(o.tags.empty());
      EXPECT_EQ(o.group, "");
    }
  }
}

TEST(UdevRule, DoesNothingWhenTheStickGoes) {
  const Outcome o = run_rules(parse_rules(kRule), kFixtures + "/one_ftdi", "ttyUSB0", "remove");
  EXPECT_TRUE(o.symlinks.empty());
  EXPECT_TRUE(o.tags.empty());
}

// The uaccess tag only works when the rule runs before systemd's 73-seat-late.rules, which
// turns the tag into the seat user's access.
TEST(UdevRule, SortsBeforeTheSeatRules) {
  EXPECT_LT(fs::path(kRule).filename().string(), std::string("73-seat-late.rules"));
}

}  // namespace
