// Exported C functions of libRavuLib (placeholder until the front class lands).
