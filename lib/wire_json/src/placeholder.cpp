// placeholder until the reader lands
namespace ploxa::wire_json {}
