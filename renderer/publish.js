// Rich copies, bulk image tools and web publishing.
