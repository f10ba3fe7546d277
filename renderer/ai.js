// The AI assistant panel arrives with the network features.
