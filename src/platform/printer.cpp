// Placeholder until the printer layer lands.
