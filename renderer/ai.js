// The AI assistant panel.
