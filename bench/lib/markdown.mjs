// Benchmark documents: about `bytes` bytes of Markdown with a heading every seventh block, Chinese
// and Latin paragraphs, lists and fenced code. `codeLine` is the code blocks' second line (the
// outline benchmark puts a "#" line there that must not count as a heading).
export function markdown(bytes, { codeLine = 'console.log(x);' } = {}) {
  const parts = [];
  let n = 0;
  for (let i = 0; n < bytes; i++) {
    const block = i % 7 === 0 ? `## 第 ${i} 节 Section ${i}\n`
      : i % 7 === 3 ? `- item **${i}** with \`code\`\n- 第二项 [link](https://example.com/${i})\n- third item\n`
        : i % 7 === 5 ? '```js\nconst x = ' + i + ';\n' + codeLine + '\n```\n'
          : `这是第 ${i} 段中文文字，混合 English words and *emphasis* here, 还有一些标点。Lorem ipsum dolor sit amet ${i}.\n`;
    parts.push(block);
    n += Buffer.byteLength(block) + 1;
  }
  return parts.join('\n');
}
