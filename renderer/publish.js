// Exports, rich copies, bulk image tools and web publishing arrive with their features.
