// The bundled example, run the same way in Node and in the browser page:
// render the prompt of examples/conversation.json, then stream the answer
// examples/fmt4_answer.txt through a filter given the conversation's history,
// a few characters per write.
import { Filter, FilterOptions, renderFmt4 } from '../../index.js';

/** `read(path)` gives the text of a file of the repository. */
export async function exampleRun(read) {
  const conversation = JSON.parse(await read('examples/conversation.json'));
  const answer = await read('examples/fmt4_answer.txt');
  const prompt = renderFmt4(conversation);
  const filter = new Filter(new FilterOptions().fmt4().withMessageHistory(conversation.messages, conversation.documents));
  const writes = [];
  for (let i = 0; i < answer.length; i += 5) writes.push(filter.writeDecoded(answer.slice(i, i + 5)));
  writes.push(filter.flushPartials());
  filter.free();
  return { prompt, writes };
}
