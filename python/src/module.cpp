// The module entry: multi-phase initialisation whose execution step registers the fourteen
// classes, in order, each also listed in `__all__`.
#include "module.h"
#include "call_client.h"

namespace ploxa::python {
namespace {

PyObject* release_at_interpreter_exit(PyObject*, PyObject*) {
  end_at_interpreter_exit();
  Py_RETURN_NONE;
}

// Must outlive the function object made from it, which keeps a pointer to this entry.
PyMethodDef kExitHook = {"_release_at_exit", &release_at_interpreter_exit, METH_NOARGS,
                         "Releases every call client and stops the engine's threads."};

// Python's exit handlers run while the interpreter still works, before the process's own
// (OpenSSL's clean-up among them): no engine thread may outlive them.
bool register_exit_hook() {
  Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  Ref hook = Ref::steal(PyCFunction_New(&kExitHook, nullptr));
  if (!hook) return false;
  // atexit takes its own reference to the hook, so the one held here can go when this function
  // returns.
  Ref done = Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  return static_cast<bool>(done);
}

// Holds functions instead of type objects, because the types can only be built once the
// interpreter runs.
struct ClassEntry {
  const char* name;
  PyTypeObject* (*type)();
};

// The one place a class is exported from: each name becomes both a module attribute and an
// `__all__` entry, in this order.
const ClassEntry kClasses[] = {
    {"AudioData", &audio_data_type},
    {"CallClient", &call_client_type},
    {"CustomAudioSource", &custom_audio_source_type},
    {"CustomAudioTrack", &custom_audio_track_type},
    {"CustomVideoSource", &custom_video_source_type},
    {"CustomVideoTrack", &custom_video_track_type},
    {"Ploxa", &ploxa_type},
    {"EventHandler", &event_handler_type},
    {"LogLevel", &log_level_type},
    {"NativeVad", &native_vad_type},
    {"VideoFrame", &video_frame_type},
    {"VirtualCameraDevice", &virtual_camera_device_type},
    {"VirtualMicrophoneDevice", &virtual_microphone_device_type},
    {"VirtualSpeakerDevice", &virtual_speaker_device_type},
};

// Runs once for each module object made from the definition, so the process-wide hooks sit behind
// static flags while the attributes are added every time. Any failure returns -1 with the Python
// error set, which makes the import fail.
int exec_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "the execution step needs a module");
    return -1;
  }
  // The static initialiser runs on the first execution only. Functions given to Py_AtExit run
  // after the interpreter is finalised, so they must not call into Python; work that needs Python
  // belongs to the atexit hook below.
  static const bool exit_hook = Py_AtExit(&PloxaContext::release_at_exit) == 0;
  (void)exit_hook;
  static bool interpreter_exit_hook = false;
  if (!interpreter_exit_hook) {
    if (!register_exit_hook()) return -1;
    // Set only after success, so an import that failed here tries to register again next time.
    interpreter_exit_hook = true;
  }
  Ref all = Ref::steal(PyList_New(0));
  if (!all) return -1;
  for (const auto& entry : kClasses) {
    PyTypeObject* type = entry.type();
    if (type == nullptr) return -1;
    Ref name = Ref::steal(PyUnicode_FromString(entry.name));
    if (!name || PyList_Append(all.get(), name.get()) < 0) return -1;
    // Adds a reference instead of taking one over, so the type stays valid for its own accessor
    // function.
    if (PyModule_AddObjectRef(module, entry.name, reinterpret_cast<PyObject*>(type)) < 0) {
      return -1;
    }
  }
  // Added last, so `__all__` appears only when every class it lists is in place.
  return PyModule_AddObjectRef(module, "__all__", all.get());
}

PyModuleDef_Slot kSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_module)}, {0, nullptr}};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT,
                       "ploxa",
                       "Real-time audio and video calls: join meetings, send and receive "
                       "media.\n\nThe settings and events that the help texts name in backticks "
                       "are described in docs/python.md of the source tree.",
                       0,
                       nullptr,
                       kSlots,
                       nullptr,
                       nullptr,
                       nullptr};

}  // namespace
}  // namespace ploxa::python

// Only hands over the definition; the import machinery then creates the module and runs
// exec_module through its slot.
extern "C" PyMODINIT_FUNC PyInit_ploxa(void) {
  return PyModuleDef_Init(&ploxa::python::kModule);
}
