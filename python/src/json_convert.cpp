/*
 * Converts Python values to JSON and back, and estimates how long a value's JSON text would be.
 * to_json picks a conversion by the value's type, and the container helpers call it again for each
 * element, so nesting is followed by recursion. A failed conversion comes back as an empty result
 * with a Python exception pending, which callers must pass on or clear. Everything except
 * json_text works on Python objects and needs the interpreter lock held.
 */
#include "json_convert.h"

#include <cmath>

namespace ploxa::python {
namespace {

// Leaves the interpreter's recursion count as it found it.
class RecursionGuard {
 public:
  // A non-zero result means the limit was hit and RecursionError is already set; that entry was
  // not counted, so the destructor must not leave it.
  RecursionGuard() : entered_(Py_EnterRecursiveCall(" while converting a value to JSON") == 0) {}
  ~RecursionGuard() {
    if (entered_) Py_LeaveRecursiveCall();
  }
  // A copy would leave the same recursion level twice.
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

// Tries signed 64 bits, then unsigned, and otherwise raises an error chosen by size. 2^63 is
// stored as unsigned; 2^64 has 65 bits and raises "JSON number out of range"; 2^128 has 129 bits
// and raises "int too big to convert". Negative values below -2^63 have no unsigned form and go
// straight to the error.
std::optional<nlohmann::json> int_to_json(PyObject* value) {
  int overflow = 0;
  long long as_signed = PyLong_AsLongLongAndOverflow(value, &overflow);
  // -1 is also a legitimate value, so only a pending exception tells a failure apart.
  if (as_signed == -1 && PyErr_Occurred()) return std::nullopt;
  if (overflow == 0) return nlohmann::json(static_cast<std::int64_t>(as_signed));
  if (overflow > 0) {
    unsigned long long as_unsigned = PyLong_AsUnsignedLongLong(value);
    if (!(as_unsigned == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      return nlohmann::json(static_cast<std::uint64_t>(as_unsigned));
    }
    // The overflow error from the unsigned attempt must go before bit_length is called, since
    // Python code should not be run with an exception pending.
    PyErr_Clear();
  }
  Ref bits = Ref::steal(PyObject_CallMethod(value, "bit_length", nullptr));
  if (!bits) return std::nullopt;
  if (PyLong_AsLong(bits.get()) > 128) {
    raise(PyExc_OverflowError, "int too big to convert");
  } else {
    raise(PyExc_OverflowError, "JSON number out of range");
  }
  return std::nullopt;
}

std::optional<nlohmann::json> items_to_array(PyObject* value) {
  Ref iterator = Ref::steal(PyObject_GetIter(value));
  if (!iterator) return std::nullopt;
  nlohmann::json array = nlohmann::json::array();
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    auto converted = to_json(item.get());
    if (!converted) return std::nullopt;
    array.push_back(std::move(*converted));
  }
  // PyIter_Next returns null both at the end and on an error; without this check an iterator that
  // raised halfway would pass as a shorter array.
  if (PyErr_Occurred()) return std::nullopt;
  return array;
}

std::optional<nlohmann::json> mapping_to_object(PyObject* value) {
  // The items are taken as a list first, so Python code run while converting a value can change
  // the mapping without disturbing this loop.
  Ref items = Ref::steal(PyMapping_Items(value));
  if (!items) return std::nullopt;
  nlohmann::json object = nlohmann::json::object();
  Ref iterator = Ref::steal(PyObject_GetIter(items.get()));
  if (!iterator) return std::nullopt;
  while (Ref pair = Ref::steal(PyIter_Next(iterator.get()))) {
    Ref k = Ref::steal(PySequence_GetItem(pair.get(), 0));
    Ref v = Ref::steal(PySequence_GetItem(pair.get(), 1));
    if (!k || !v) return std::nullopt;
    if (!PyUnicode_Check(k.get())) {
      raise(PyExc_TypeError, "dict keys must have type str");
      return std::nullopt;
    }
    Py_ssize_t size = 0;
    // The text belongs to the key object and is valid only while k lives. Its size is passed along
    // so that a key containing a NUL character is not cut short.
    const char* text = PyUnicode_AsUTF8AndSize(k.get(), &size);
    if (text == nullptr) return std::nullopt;
    auto converted = to_json(v.get());
    if (!converted) return std::nullopt;
    object[std::string(text, static_cast<std::size_t>(size))] = std::move(*converted);
  }
  if (PyErr_Occurred()) return std::nullopt;
  return object;
}

// Only the names come from the fields mapping; the values are read from the instance as
// attributes, so a property or a raising getter takes effect here. The first failure abandons the
// whole object.
std::optional<nlohmann::json> dataclass_to_object(PyObject* value, PyObject* fields) {
  Ref names = Ref::steal(PyMapping_Keys(fields));
  if (!names) return std::nullopt;
  nlohmann::json object = nlohmann::json::object();
  const Py_ssize_t n = PyList_Size(names.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* name = PyList_GetItem(names.get(), i);
    auto key = arg_text(name, "dataclass field");
    if (!key) return std::nullopt;
    Ref member = Ref::steal(PyObject_GetAttr(value, name));
    if (!member) return std::nullopt;
    auto converted = to_json(member.get());
    if (!converted) return std::nullopt;
    object[*key] = std::move(*converted);
  }
  return object;
}

bool is_instance_of_abc(PyObject* value, const char* abc_name) {
  // Imported once and held for the life of the process.
  static PyObject* abc_module = PyImport_ImportModule("collections.abc");
  if (abc_module == nullptr) {
    PyErr_Clear();
    return false;
  }
  Ref abc = Ref::steal(PyObject_GetAttrString(abc_module, abc_name));
  if (!abc) {
    PyErr_Clear();
    return false;
  }
  // An error during the check is cleared and counts as "no", so to_json simply goes on to its next
  // test.
  int is = PyObject_IsInstance(value, abc.get());
  if (is < 0) PyErr_Clear();
  return is > 0;
}

}  // namespace

// The order of the tests matters, because several Python types satisfy more than one of them. The
// guard makes a list that contains itself end in RecursionError instead of exhausting the stack.
std::optional<nlohmann::json> to_json(PyObject* value) {
  RecursionGuard guard;
  if (!guard.entered()) return std::nullopt;
  if (value == Py_None) return nlohmann::json(nullptr);
  // bool is a subclass of int, so it must be tested first or True would be sent as 1.
  if (PyBool_Check(value)) return nlohmann::json(value == Py_True);
  if (PyLong_Check(value)) return int_to_json(value);
  if (PyFloat_Check(value)) {
    const double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) return std::nullopt;
    // JSON has no form for them; sent as null they would silently become another setting.
    if (!std::isfinite(d)) {
      const char* name = std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
      raise(PyExc_ValueError,
            fmt::format("{} has no JSON form: NaN and infinity cannot be sent", name));
      return std::nullopt;
    }
    return nlohmann::json(d);
  }
  // Strings are sequences too: further down, "ab" would turn into an array of single characters.
  if (PyUnicode_Check(value)) {
    auto text = arg_text(value, "value");
    if (!text) return std::nullopt;
    return nlohmann::json(std::move(*text));
  }
  // Refused explicitly, since the sequence branch below would turn bytes into an array of numbers.
  if (PyBytes_Check(value) || PyByteArray_Check(value)) {
    raise(PyExc_TypeError, "invalid type: byte array, expected any valid JSON value");
    return std::nullopt;
  }
  if (PyDict_Check(value) || is_instance_of_abc(value, "Mapping")) return mapping_to_object(value);
  // A dataclass type carries this attribute just as its instances do, but only an instance has
  // field values to send.
  if (PyObject_HasAttrString(value, "__dataclass_fields__") && !PyType_Check(value)) {
    Ref fields = Ref::steal(PyObject_GetAttrString(value, "__dataclass_fields__"));
    if (!fields) return std::nullopt;
    return dataclass_to_object(value, fields.get());
  }
  // Sets do not support the sequence protocol and need their own test; their elements arrive in
  // iteration order, which is not a fixed one. A generator matches none of these and is refused.
  if (PyList_Check(value) || PyTuple_Check(value) || PyAnySet_Check(value) ||
      PySequence_Check(value)) {
    return items_to_array(value);
  }
  raise(PyExc_TypeError, fmt::format("unsupported type {}", type_name(value)));
  return std::nullopt;
}

std::optional<nlohmann::json> to_json_list(PyObject* value) {
  const bool listlike = !PyDict_Check(value) && !PyBytes_Check(value) &&
                        !PyByteArray_Check(value) &&
                        (PySequence_Check(value) || PyAnySet_Check(value));
  if (!listlike) {
    raise(PyExc_TypeError, fmt::format("unexpected type: {}", type_name(value)));
    return std::nullopt;
  }
  return items_to_array(value);
}

namespace {

constexpr int kSizeDepth = 64;  // deeper values count as empty: the count stays a lower bound

// Adds up the shortest text each part could have: [1, "ab"] counts 2 for the brackets, 1 for the
// number, 4 for the string and 1 for the comma, 8 in all. Strings count characters, as escapes and
// multi-byte characters only add to that. The borrowed pointers stay valid because nothing called
// here runs Python code.
std::size_t size_at_least(PyObject* value, std::size_t stop_above, int depth) {
  if (value == Py_None || value == Py_True) return 4;
  if (value == Py_False) return 5;
  if (PyUnicode_Check(value)) return static_cast<std::size_t>(PyUnicode_GetLength(value)) + 2;
  const bool list = PyList_Check(value) != 0;
  const bool tuple = !list && PyTuple_Check(value) != 0;
  const bool dict = !list && !tuple && PyDict_Check(value) != 0;
  if (!list && !tuple && !dict) return PyLong_Check(value) || PyFloat_Check(value) ? 1 : 2;
  std::size_t total = 2;
  if (depth >= kSizeDepth) return total;
  if (dict) {
    Py_ssize_t position = 0;
    PyObject *key = nullptr, *member = nullptr;
    // Counting stops once the total exceeds stop_above, so a huge value costs little. A result
    // above the limit says only that the limit is passed, not by how much.
    while (total <= stop_above && PyDict_Next(value, &position, &key, &member)) {
      if (position > 1) ++total;  // the comma
      total += size_at_least(key, stop_above, depth + 1) + 1 +
               size_at_least(member, stop_above, depth + 1);
    }
    return total;
  }
  const Py_ssize_t n = list ? PyList_Size(value) : PyTuple_Size(value);
  for (Py_ssize_t i = 0; i < n && total <= stop_above; ++i) {
    PyObject* item = list ? PyList_GetItem(value, i) : PyTuple_GetItem(value, i);
    total += size_at_least(item, stop_above, depth + 1) + (i > 0 ? 1 : 0);
  }
  return total;
}

}  // namespace

std::size_t json_size_at_least(PyObject* value, std::size_t stop_above) {
  return size_at_least(value, stop_above, 0);
}

std::string json_text(const nlohmann::json& value) {
  // Writes compact text with non-ASCII characters kept as UTF-8. The replace handler puts U+FFFD
  // where a string holds invalid UTF-8; the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Ref to_python(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return Ref::borrow(Py_None);
    case nlohmann::json::value_t::boolean:
      return Ref::borrow(value.get<bool>() ? Py_True : Py_False);
    // Unsigned and signed numbers need separate calls: a value above 2^63 - 1 would not survive
    // the signed one.
    case nlohmann::json::value_t::number_unsigned:
      return Ref::steal(PyLong_FromUnsignedLongLong(value.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_integer:
      return Ref::steal(PyLong_FromLongLong(value.get<std::int64_t>()));
    case nlohmann::json::value_t::number_float:
      return Ref::steal(PyFloat_FromDouble(value.get<double>()));
    case nlohmann::json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return Ref::steal(
          PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
    }
    case nlohmann::json::value_t::array: {
      Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(value.size())));
      if (!list) return {};
      Py_ssize_t i = 0;
      for (const auto& element : value) {
        Ref item = to_python(element);
        if (!item) return {};
        // PyList_SetItem takes over the reference, hence the release; the list's slots stay null
        // until filled, and it can be dropped half-filled on an early return.
        PyList_SetItem(list.get(), i++, item.release());
      }
      return list;
    }
    case nlohmann::json::value_t::object: {
      Ref dict = Ref::steal(PyDict_New());
      if (!dict) return {};
      for (const auto& [key, member] : value.items()) {
        Ref item = to_python(member);
        if (!item) return {};
        Ref k = Ref::steal(
            PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), "replace"));
        // PyDict_SetItem takes its own references, so k and item are still released here. Keys
        // that become equal after replacement collapse into one, and the later value stays.
        if (!k || PyDict_SetItem(dict.get(), k.get(), item.get()) < 0) return {};
      }
      return dict;
    }
    // These kinds have no JSON text form and become None.
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  return Ref::borrow(Py_None);
}

}  // namespace ploxa::python
